#include "Measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace scope {

namespace {

constexpr int64_t kPiece = 1 << 16;  // values read at a time

// Samples at either rail, read only where the levels say there are any.
int64_t AtRails(const Trace &trace, int64_t first, int64_t end, const Levels &levels) {
  const double low = trace.Format().Lowest(), high = trace.Format().Highest();
  if (levels.lowest > low && levels.highest < high) return 0;
  int64_t count = 0;
  for (int64_t at = first; at < end; at += kPiece)
    for (const double v : trace.Values(at, std::min(kPiece, end - at))) count += v <= low || v >= high ? 1 : 0;
  return count;
}

} // namespace

Levels MeasureLevels(const Trace &trace, int64_t first, int64_t end) {
  first = std::clamp<int64_t>(first, 0, trace.Samples());
  end = std::clamp<int64_t>(end, first, trace.Samples());
  Levels levels;
  levels.samples = end - first;
  if (levels.samples == 0) return levels;
  constexpr int64_t kBlock = Pyramid::kSumBlock;
  const int64_t firstBlock = (first + kBlock - 1) / kBlock, endBlock = end / kBlock;
  const double zero = trace.Format().Zero(), fullScale = trace.Format().FullScale();
  Range r;
  auto edge = [&](int64_t from, int64_t to) {
    const std::vector<double> values = trace.Values(from, to - from);
    r.Merge(RangeOf(values.data(), values.size(), zero));
  };
  if (firstBlock < endBlock) {
    r = trace.MinMax().OfSumBlocks(firstBlock, endBlock);
    edge(first, firstBlock * kBlock);
    edge(endBlock * kBlock, end);
  } else {
    edge(first, end);
  }
  const auto n = static_cast<double>(levels.samples);
  levels.lowest = r.low;
  levels.highest = r.high;
  levels.mean = r.sum / n + zero;
  levels.rms = std::sqrt(r.squares / n);
  levels.rmsDbfs = 20 * std::log10(levels.rms * std::sqrt(2.0) / fullScale);
  const double offset = r.sum / n;
  levels.acRms = std::sqrt(std::max(0.0, r.squares / n - offset * offset));
  levels.acRmsDbfs = 20 * std::log10(levels.acRms * std::sqrt(2.0) / fullScale);
  const double peak = std::max(std::abs(r.low - zero), std::abs(r.high - zero));
  levels.peakDbfs = 20 * std::log10(peak / fullScale);
  levels.crestDb = levels.rms > 0 ? 20 * std::log10(peak / levels.rms) : 0;
  levels.atRails = AtRails(trace, first, end, levels);
  return levels;
}

std::pair<int64_t, int64_t> SamplesOf(int rate, double from, double to, int64_t samples) {
  // Every sample the span touches; a time a hair past a sample (0.1 s of 44,100 Hz is
  // 4410.000000000001 samples) is on it.
  constexpr double kHair = 1e-6;
  const auto clamp = [&](double sample) { return static_cast<int64_t>(std::clamp<double>(sample, 0, static_cast<double>(samples))); };
  const int64_t first = clamp(std::floor(from * rate + kHair));
  return {first, std::max(first, clamp(std::ceil(to * rate - kHair)))};
}

std::pair<int64_t, int64_t> SamplesOf(const Trace &trace, double from, double to) { return SamplesOf(trace.Rate(), from, to, trace.Samples()); }

Analysis Analyse(const Trace &trace, int64_t first, int64_t end, const dsp::SpectrumSettings &settings, int64_t most) {
  Analysis a;
  a.format = trace.Format();
  a.first = std::clamp<int64_t>(first, 0, trace.Samples());
  a.end = std::clamp<int64_t>(end, a.first, trace.Samples());
  a.asked = a.end - a.first;
  a.end = a.first + std::min(a.asked, most);
  a.levels = MeasureLevels(trace, a.first, a.end);
  if (a.levels.samples == 0) return a;
  const dsp::SampleReader read = [&trace](int64_t at, int n, double *out) { trace.Fractions(at, n, out); };
  const SampleFormat &format = trace.Format();
  const double dc = (a.levels.mean - format.Zero()) / format.FullScale();
  dsp::SpanFigures measured = dsp::MeasureSpan(read, a.first, a.end, trace.Rate(), dc, settings, format.bits);
  a.spectrum = std::move(measured.spectrum);
  a.figures = measured.figures;
  a.occupiedHz = dsp::OccupiedBand(a.spectrum);
  return a;
}

std::string LineOf(const Reading &reading) {
  if (!reading.word.empty()) return reading.name + ' ' + reading.word + ' ' + reading.unit;
  char number[32];
  std::snprintf(number, sizeof number, "%.10g", reading.value);
  return reading.name + ' ' + number + ' ' + reading.unit;
}

namespace {

// Readings in the order they are added, named as the table of figures names them.
class ReadingList {
public:
  explicit ReadingList(const SampleFormat &format) : floating_(format.floating) {}
  void Add(dsp::Figure figure, double value, int order = 0) {
    list_.push_back({dsp::KeyOf(figure, order), value, std::string(dsp::UnitOf(figure, floating_)), {}});
  }
  void Word(dsp::Figure figure, std::string value) {
    list_.push_back({dsp::KeyOf(figure), NAN, std::string(dsp::UnitOf(figure, floating_)), std::move(value)});
  }
  std::vector<Reading> Taken() { return std::move(list_); }

private:
  bool floating_;
  std::vector<Reading> list_;
};

using enum dsp::Figure;

void AddLevels(ReadingList &r, const Levels &l, int rate) {
  r.Add(kSamples, static_cast<double>(l.samples));
  r.Add(kDuration, static_cast<double>(l.samples) / rate);
  r.Add(kRate, rate);
  r.Add(kLowest, l.lowest);
  r.Add(kHighest, l.highest);
  r.Add(kPeakToPeak, l.highest - l.lowest);
  r.Add(kMean, l.mean);
  r.Add(kRms, l.rms);
  r.Add(kRmsLevel, l.rmsDbfs);
  r.Add(kAcRms, l.acRms);
  r.Add(kAcRmsLevel, l.acRmsDbfs);
  r.Add(kSamplePeak, l.peakDbfs);
  r.Add(kCrestFactor, l.crestDb);
  r.Add(kAtRails, static_cast<double>(l.atRails));
}

void AddSpectrum(ReadingList &r, const Analysis &a, bool maxHold) {
  const dsp::PowerSpectrum &s = a.spectrum;
  r.Word(kWindow, dsp::Name(s.settings.window));
  r.Add(kFftSize, s.settings.size);
  r.Add(kAverages, static_cast<double>(s.segments));
  r.Add(kSegmentsInSpan, static_cast<double>(s.segmentsInSpan));
  r.Word(kPlotted, maxHold ? "max_hold" : "average");
  r.Add(kRbw, s.RbwHz());
  r.Add(kBandLow, s.settings.bandLow);
  r.Add(kBandHigh, s.settings.bandHigh);
  r.Add(kOccupiedBand, a.occupiedHz);
}

void AddTwoTones(ReadingList &r, const dsp::Intermodulation &im) {
  r.Word(kImdStandard, im.smpte ? "smpte" : "ccif");
  r.Add(kLowToneFrequency, im.lowHz);
  r.Add(kLowToneLevel, im.lowDbfs);
  r.Add(kHighToneFrequency, im.highHz);
  r.Add(kHighToneLevel, im.highDbfs);
  r.Add(kImd, im.imdDb);
  r.Add(kImdPercent, im.imdPercent);
  if (std::isnan(im.imdDb)) r.Add(kImdBelow, im.imdBelowDb);
  if (im.smpte) return;
  r.Add(kImdD2, im.d2Db);
  if (std::isnan(im.d2Db)) r.Add(kImdD2Below, im.d2BelowDb);
  r.Add(kImdD3, im.d3Db);
  if (std::isnan(im.d3Db)) r.Add(kImdD3Below, im.d3BelowDb);
}

void AddTone(ReadingList &r, const dsp::Figures &f, const SampleFormat &format) {
  r.Add(kFundamentalFrequency, f.hz);
  r.Add(kFundamentalLevel, f.dbfs);
  r.Add(kDcOffset, f.dc * format.FullScale());
  for (const dsp::Harmonic &h : f.harmonics) {
    if (!h.measured) continue;
    r.Add(kHarmonicFrequency, h.hz, h.order);
    r.Add(kHarmonicLevel, h.dbc, h.order);
  }
  r.Add(kThd, f.thdDb);
  r.Add(kThdPercent, f.thdPercent);
  r.Add(kThdN, f.thdNDb);
  r.Add(kThdNPercent, f.thdNPercent);
  r.Add(kSinad, f.sinadDb);
  r.Add(kEnob, f.enob);
  r.Add(kEnobSinad, f.enobSinad);
  r.Add(kSnr, f.snrDb);
  r.Add(kSfdr, f.sfdrDbc);
  r.Add(kSfdrFullScale, f.sfdrDbfs);
  r.Add(kSpurFrequency, f.spurHz);
  r.Add(kSpurHarmonic, f.spurHarmonic);
  r.Add(kNoiseDensity, f.noiseDbfsPerHz);
  if (!std::isnan(f.fitSinadDb)) r.Add(kSineFitSinad, f.fitSinadDb);
}

} // namespace

std::vector<Reading> Readings(const Analysis &a, int rate, bool maxHold) {
  ReadingList r(a.format);
  AddLevels(r, a.levels, rate);
  if (a.end - a.first < a.asked) r.Add(kMeasuredSamplesOf, static_cast<double>(a.asked));
  if (!a.spectrum.Empty()) AddSpectrum(r, a, maxHold);
  r.Word(kVerdict, dsp::Name(a.figures.verdict));
  if (a.figures.verdict == dsp::Verdict::kTwoTones) AddTwoTones(r, a.figures.intermodulation);
  if (a.figures.verdict == dsp::Verdict::kTone) AddTone(r, a.figures, a.format);
  if (a.figures.verdict == dsp::Verdict::kOutsideBand) {
    r.Add(kFundamentalFrequency, a.figures.hz);
    r.Add(kFundamentalLevel, a.figures.dbfs);
  }
  if (a.figures.verdict == dsp::Verdict::kSweep) {
    r.Add(kSweepFrom, a.figures.sweepFromHz);
    r.Add(kSweepTo, a.figures.sweepToHz);
  }
  return r.Taken();
}

} // namespace scope
