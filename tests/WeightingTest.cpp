// The A-curve against IEC 61672-1's own table of A-weightings (its tolerances aside, the
// curve rounds to the table's tenths of a dB), and a band's power read off a spectrum.
#include <gtest/gtest.h>

#include <cmath>

#include "Units.h"
#include "Weighting.h"

namespace {

TEST(Weighting, TheACurveIsIec61672sTable) {
  struct Row {
    double hz, db;
  };
  // IEC 61672-1, table 3: nominal frequency, A-weighting in dB.
  for (const Row &row : {Row{10, -70.4}, Row{31.5, -39.4}, Row{63, -26.2}, Row{100, -19.1}, Row{250, -8.6}, Row{500, -3.2},
                         Row{1000, 0.0}, Row{2000, 1.2}, Row{4000, 1.0}, Row{8000, -1.1}, Row{10000, -2.5}, Row{16000, -6.6},
                         Row{20000, -9.3}}) {
    // The table's frequencies are nominal: the exact ones are 1000 * 10^(k/10).
    const double exact = 1000 * std::pow(10, std::round(10 * std::log10(row.hz / 1000)) / 10);
    EXPECT_NEAR(dsp::Db(dsp::WeightingPower(dsp::Weighting::kA, exact)), row.db, 0.05) << row.hz << " Hz";
    EXPECT_EQ(dsp::WeightingPower(dsp::Weighting::kNone, exact), 1);
  }
}

TEST(Weighting, ABandsPowerIsItsBinsOverTheWindowsBandwidthAndTheWeightingKeepsTheReference) {
  dsp::PowerSpectrum s;
  s.settings.bandLow = 100;
  s.settings.bandHigh = 400;
  s.binHz = 100;
  s.enbwBins = 2;
  s.mean = {9, 1, 2, 3, 4, 5};  // bin 0 (the offset) and bin 5 outside the band
  s.peak = s.mean;
  EXPECT_DOUBLE_EQ(dsp::BandPower(s), (1 + 2 + 3 + 4) / 2.0);
  const dsp::PowerSpectrum weighted = dsp::Weighted(s, dsp::Weighting::kA, 300);
  EXPECT_DOUBLE_EQ(weighted.mean[3], 3);  // the reference's bin keeps its power
  EXPECT_NEAR(weighted.mean[1] / s.mean[1], dsp::WeightingPower(dsp::Weighting::kA, 100) / dsp::WeightingPower(dsp::Weighting::kA, 300), 1e-12);
}

} // namespace
