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

// Readings in the order they are added.
class ReadingList {
public:
  void Add(std::string name, double value, std::string unit) { list_.push_back({std::move(name), value, std::move(unit), {}}); }
  void Word(std::string name, std::string value) { list_.push_back({std::move(name), NAN, "-", std::move(value)}); }
  std::vector<Reading> Taken() { return std::move(list_); }

private:
  std::vector<Reading> list_;
};

// The unit of values: codes, or fractions of full scale.
std::string Unit(const SampleFormat &format, bool plural) { return format.floating ? "FS" : plural ? "codes" : "code"; }

void AddLevels(ReadingList &r, const Levels &l, int rate, const SampleFormat &format) {
  r.Add("samples", static_cast<double>(l.samples), "samples");
  r.Add("duration", static_cast<double>(l.samples) / rate, "s");
  r.Add("rate", rate, "Hz");
  r.Add("lowest", l.lowest, Unit(format, false));
  r.Add("highest", l.highest, Unit(format, false));
  r.Add("peak_to_peak", l.highest - l.lowest, Unit(format, true));
  r.Add("mean", l.mean, Unit(format, false));
  r.Add("rms", l.rms, Unit(format, true));
  r.Add("rms_level", l.rmsDbfs, "dBFS");
  r.Add("ac_rms", l.acRms, Unit(format, true));
  r.Add("ac_rms_level", l.acRmsDbfs, "dBFS");
  r.Add("sample_peak", l.peakDbfs, "dBFS");
  r.Add("crest_factor", l.crestDb, "dB");
  r.Add("at_rails", static_cast<double>(l.atRails), "samples");
}

void AddSpectrum(ReadingList &r, const Analysis &a, bool maxHold) {
  const dsp::PowerSpectrum &s = a.spectrum;
  r.Word("window", dsp::Name(s.settings.window));
  r.Add("fft_size", s.settings.size, "points");
  r.Add("averages", static_cast<double>(s.segments), "segments");
  r.Add("segments_in_span", static_cast<double>(s.segmentsInSpan), "segments");
  r.Word("plotted", maxHold ? "max_hold" : "average");
  r.Add("rbw", s.RbwHz(), "Hz");
  r.Add("band_low", s.settings.bandLow, "Hz");
  r.Add("band_high", s.settings.bandHigh, "Hz");
  r.Add("occupied_band", a.occupiedHz, "Hz");
}

void AddTwoTones(ReadingList &r, const dsp::Intermodulation &im) {
  r.Word("imd_standard", im.smpte ? "smpte" : "ccif");
  r.Add("low_tone_frequency", im.lowHz, "Hz");
  r.Add("low_tone_level", im.lowDbfs, "dBFS");
  r.Add("high_tone_frequency", im.highHz, "Hz");
  r.Add("high_tone_level", im.highDbfs, "dBFS");
  r.Add("imd", im.imdDb, "dB");
  r.Add("imd_percent", im.imdPercent, "%");
  if (im.smpte) return;
  r.Add("imd_d2", im.d2Db, "dB");
  r.Add("imd_d3", im.d3Db, "dB");
}

void AddTone(ReadingList &r, const dsp::Figures &f, const SampleFormat &format) {
  r.Add("fundamental_frequency", f.hz, "Hz");
  r.Add("fundamental_level", f.dbfs, "dBFS");
  r.Add("dc_offset", f.dc * format.FullScale(), Unit(format, true));
  for (const dsp::Harmonic &h : f.harmonics) {
    if (!h.measured) continue;
    r.Add("harmonic_" + std::to_string(h.order) + "_frequency", h.hz, "Hz");
    r.Add("harmonic_" + std::to_string(h.order) + "_level", h.dbc, "dBc");
  }
  r.Add("thd", f.thdDb, "dBc");
  r.Add("thd_percent", f.thdPercent, "%");
  r.Add("thd_n", f.thdNDb, "dBc");
  r.Add("thd_n_percent", f.thdNPercent, "%");
  r.Add("sinad", f.sinadDb, "dB");
  r.Add("enob", f.enob, "bits");
  r.Add("enob_sinad", f.enobSinad, "bits");
  r.Add("snr", f.snrDb, "dB");
  r.Add("sfdr", f.sfdrDbc, "dBc");
  r.Add("sfdr_full_scale", f.sfdrDbfs, "dBFS");
  r.Add("spur_frequency", f.spurHz, "Hz");
  r.Add("spur_harmonic", f.spurHarmonic, "order");
  r.Add("noise_density", f.noiseDbfsPerHz, "dBFS/Hz");
  if (!std::isnan(f.fitSinadDb)) r.Add("sine_fit_sinad", f.fitSinadDb, "dB");
}

} // namespace

std::vector<Reading> Readings(const Analysis &a, int rate, bool maxHold) {
  ReadingList r;
  AddLevels(r, a.levels, rate, a.format);
  if (a.end - a.first < a.asked) r.Add("measured_samples_of", static_cast<double>(a.asked), "samples");
  if (!a.spectrum.Empty()) AddSpectrum(r, a, maxHold);
  r.Word("verdict", dsp::Name(a.figures.verdict));
  if (a.figures.verdict == dsp::Verdict::kTwoTones) AddTwoTones(r, a.figures.intermodulation);
  if (a.figures.verdict == dsp::Verdict::kTone) AddTone(r, a.figures, a.format);
  if (a.figures.verdict == dsp::Verdict::kOutsideBand) {
    r.Add("fundamental_frequency", a.figures.hz, "Hz");
    r.Add("fundamental_level", a.figures.dbfs, "dBFS");
  }
  if (a.figures.verdict == dsp::Verdict::kSweep) {
    r.Add("sweep_from", a.figures.sweepFromHz, "Hz");
    r.Add("sweep_to", a.figures.sweepToHz, "Hz");
  }
  return r.Taken();
}

} // namespace scope
