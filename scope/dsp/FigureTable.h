// Every figure the scope states, named once: its key (for --measure, its JSON and the
// spectrum's CSV), its unit, its label in the window, and what it means (as the manual
// page says it). No Qt: every program that states figures takes its names from here.
#ifndef SCOPE_DSP_FIGURETABLE_H
#define SCOPE_DSP_FIGURETABLE_H

#include <span>
#include <string>
#include <string_view>

namespace dsp {

enum class Figure {
  // The levels.
  kSamples, kDuration, kRate, kLowest, kHighest, kPeakToPeak, kMean, kRms, kRmsLevel, kAcRms, kAcRmsLevel,
  kSamplePeak, kCrestFactor, kAtRails, kMeasuredSamplesOf,
  // How the spectrum was taken.
  kWindow, kFftSize, kAverages, kSegmentsInSpan, kPlotted, kRbw, kBandLow, kBandHigh, kOccupiedBand,
  kVerdict,
  // Two tones.
  kImdStandard, kLowToneFrequency, kLowToneLevel, kHighToneFrequency, kHighToneLevel, kImd, kImdPercent, kImdBelow, kImdD2, kImdD2Below, kImdD3, kImdD3Below,
  // A tone.
  kFundamentalFrequency, kFundamentalLevel, kDcOffset, kHarmonicFrequency, kHarmonicLevel, kThd, kThdPercent, kThdN,
  kThdNPercent, kSinad, kEnob, kEnobSinad, kSnr, kSfdr, kSfdrFullScale, kSpurFrequency, kSpurHarmonic, kNoiseDensity,
  kSineFitSinad,
  // A sweep.
  kSweepFrom, kSweepTo,
  // What frelisk-bench states of a board, beside the scope's figures it takes.
  kLevel, kFrequency, kGainError, kGain, kRipple, kFMinus3Db, kImageRejection, kDynamicRange, kDynamicRangeA,
  kIdleSnr, kIdleSnrA, kNoiseVolts, kOffset, kOffsetVolts, kGainErrorPercent, kInlMax, kInlMaxCode, kInlBestFitMax,
  kInlBestFitMaxCode, kDnlMax, kDnlMaxCode, kDnlRms, kMonotonic, kSettlingTime, kOvershootPercent, kRiseTime,
  kGlitchImpulse, kGlitchPositive, kGlitchNegative,
};

struct FigureName {
  Figure figure;
  std::string_view key;      // "harmonic_N_level": N stands for the harmonic's order
  std::string_view unit;     // "code" and "codes" read "FS" of float samples; "-" for a word
  std::string_view label;    // as the window says it
  std::string_view meaning;  // one line
};

// The table, in the order of Figure: every figure of every program.
std::span<const FigureName> FigureTable();
// Those the scope states (its manual page names each), and those only the bench does.
std::span<const FigureName> ScopeFigures();
std::span<const FigureName> BenchFigures();
// The row of a key, if the table has it.
const FigureName *FindFigure(std::string_view key);
const FigureName &NameOf(Figure figure);
// The key of a harmonic's figure of that order (harmonic_3_level); other keys as they are.
std::string KeyOf(Figure figure, int order = 0);
// The unit of a figure of a capture of float samples (floating) or of codes.
std::string_view UnitOf(Figure figure, bool floating);

} // namespace dsp

#endif
