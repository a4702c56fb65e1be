#include "Measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace scope {

namespace {

constexpr double kFullScale = 32768;  // the amplitude of a full-scale sine, in samples
constexpr int64_t kPiece = 1 << 16;   // codes read at a time

// Samples at either rail, read only where the levels say there are any.
int64_t AtRails(const Trace &trace, int64_t first, int64_t end, const Levels &levels) {
  if (levels.lowest > 0 && levels.highest < 65535) return 0;
  int64_t count = 0;
  for (int64_t at = first; at < end; at += kPiece)
    for (const uint16_t code : trace.Codes(at, std::min(kPiece, end - at))) count += code == 0 || code == 65535 ? 1 : 0;
  return count;
}

} // namespace

Levels MeasureLevels(const Trace &trace, int64_t first, int64_t end) {
  first = std::clamp<int64_t>(first, 0, trace.Samples());
  end = std::clamp<int64_t>(end, first, trace.Samples());
  Levels levels;
  levels.samples = end - first;
  if (levels.samples == 0) return levels;
  const int64_t firstBlock = (first + Pyramid::kBlock - 1) / Pyramid::kBlock, endBlock = end / Pyramid::kBlock;
  Range r;
  auto edge = [&](int64_t from, int64_t to) {
    const std::vector<uint16_t> codes = trace.Codes(from, to - from);
    r.Merge(RangeOf(codes.data(), codes.size()));
  };
  if (firstBlock < endBlock) {
    r = trace.MinMax().OfBlocks(firstBlock, endBlock);
    edge(first, firstBlock * Pyramid::kBlock);
    edge(endBlock * Pyramid::kBlock, end);
  } else {
    edge(first, end);
  }
  const auto n = static_cast<double>(levels.samples);
  levels.lowest = r.low;
  levels.highest = r.high;
  levels.mean = r.sum / n + capture::kZeroSampleCode;
  levels.rms = std::sqrt(r.squares / n);
  levels.rmsDbfs = 20 * std::log10(levels.rms * std::sqrt(2.0) / kFullScale);
  const double offset = r.sum / n;
  levels.acRms = std::sqrt(std::max(0.0, r.squares / n - offset * offset));
  levels.acRmsDbfs = 20 * std::log10(levels.acRms * std::sqrt(2.0) / kFullScale);
  const double peak = std::max(std::abs(r.low - capture::kZeroSampleCode), std::abs(r.high - capture::kZeroSampleCode));
  levels.peakDbfs = 20 * std::log10(peak / kFullScale);
  levels.crestDb = levels.rms > 0 ? 20 * std::log10(peak / levels.rms) : 0;
  levels.atRails = AtRails(trace, first, end, levels);
  return levels;
}

std::pair<int64_t, int64_t> SamplesOf(const Trace &trace, double from, double to) {
  // Every sample the span touches; a time a hair past a sample (0.1 s of 44,100 Hz is
  // 4410.000000000001 samples) is on it.
  constexpr double kHair = 1e-6;
  const auto clamp = [&](double sample) { return std::clamp<int64_t>(static_cast<int64_t>(sample), 0, trace.Samples()); };
  const int64_t first = clamp(std::floor(from * trace.Rate() + kHair));
  return {first, std::max(first, clamp(std::ceil(to * trace.Rate() - kHair)))};
}

Analysis Analyse(const Trace &trace, int64_t first, int64_t end, const dsp::SpectrumSettings &settings, int64_t most) {
  Analysis a;
  a.first = std::clamp<int64_t>(first, 0, trace.Samples());
  a.end = std::clamp<int64_t>(end, a.first, trace.Samples());
  a.asked = a.end - a.first;
  a.end = a.first + std::min(a.asked, most);
  a.levels = MeasureLevels(trace, a.first, a.end);
  if (a.levels.samples == 0) return a;
  const dsp::SampleReader read = [&trace](int64_t at, int n, float *out) { trace.Fractions(at, n, out); };
  const double dc = (a.levels.mean - capture::kZeroSampleCode) / kFullScale;
  dsp::SpanFigures measured = dsp::MeasureSpan(read, a.first, a.end, trace.Rate(), dc, settings, kBits);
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

std::vector<Reading> Readings(const Analysis &a, int rate, bool maxHold) {
  std::vector<Reading> r;
  const auto add = [&](std::string name, double value, std::string unit) { r.push_back({std::move(name), value, std::move(unit), {}}); };
  const auto word = [&](std::string name, std::string value) { r.push_back({std::move(name), NAN, "-", std::move(value)}); };
  const Levels &l = a.levels;
  add("samples", static_cast<double>(l.samples), "samples");
  add("duration", static_cast<double>(l.samples) / rate, "s");
  add("rate", rate, "Hz");
  add("lowest", l.lowest, "code");
  add("highest", l.highest, "code");
  add("peak_to_peak", l.highest - l.lowest, "codes");
  add("mean", l.mean, "code");
  add("rms", l.rms, "codes");
  add("rms_level", l.rmsDbfs, "dBFS");
  add("ac_rms", l.acRms, "codes");
  add("ac_rms_level", l.acRmsDbfs, "dBFS");
  add("sample_peak", l.peakDbfs, "dBFS");
  add("crest_factor", l.crestDb, "dB");
  add("at_rails", static_cast<double>(l.atRails), "samples");
  if (a.end - a.first < a.asked) add("measured_samples_of", static_cast<double>(a.asked), "samples");
  const dsp::PowerSpectrum &s = a.spectrum;
  if (!s.Empty()) {
    word("window", dsp::Name(s.settings.window));
    add("fft_size", s.settings.size, "points");
    add("averages", static_cast<double>(s.segments), "segments");
    add("segments_in_span", static_cast<double>(s.segmentsInSpan), "segments");
    word("plotted", maxHold ? "max_hold" : "average");
    add("rbw", s.RbwHz(), "Hz");
    add("band_low", s.settings.bandLow, "Hz");
    add("band_high", s.settings.bandHigh, "Hz");
    add("occupied_band", a.occupiedHz, "Hz");
  }
  const dsp::Figures &f = a.figures;
  word("verdict", dsp::Name(f.verdict));
  if (f.verdict == dsp::Verdict::kTwoTones) {
    const dsp::Intermodulation &im = f.intermodulation;
    word("imd_standard", im.smpte ? "smpte" : "ccif");
    add("low_tone_frequency", im.lowHz, "Hz");
    add("low_tone_level", im.lowDbfs, "dBFS");
    add("high_tone_frequency", im.highHz, "Hz");
    add("high_tone_level", im.highDbfs, "dBFS");
    add("imd", im.imdDb, "dB");
    add("imd_percent", im.imdPercent, "%");
    if (!im.smpte) {
      add("imd_d2", im.d2Db, "dB");
      add("imd_d3", im.d3Db, "dB");
    }
  }
  if (f.verdict != dsp::Verdict::kTone) return r;
  add("fundamental_frequency", f.hz, "Hz");
  add("fundamental_level", f.dbfs, "dBFS");
  add("dc_offset", f.dc * 32768, "codes");
  for (const dsp::Harmonic &h : f.harmonics) {
    if (!h.measured) continue;
    add("harmonic_" + std::to_string(h.order) + "_frequency", h.hz, "Hz");
    add("harmonic_" + std::to_string(h.order) + "_level", h.dbc, "dBc");
  }
  add("thd", f.thdDb, "dBc");
  add("thd_percent", f.thdPercent, "%");
  add("thd_n", f.thdNDb, "dBc");
  add("thd_n_percent", f.thdNPercent, "%");
  add("sinad", f.sinadDb, "dB");
  add("enob", f.enob, "bits");
  add("snr", f.snrDb, "dB");
  add("sfdr", f.sfdrDbc, "dBc");
  add("sfdr_full_scale", f.sfdrDbfs, "dBFS");
  add("spur_frequency", f.spurHz, "Hz");
  add("spur_harmonic", f.spurHarmonic, "order");
  add("noise_density", f.noiseDbfsPerHz, "dBFS/Hz");
  if (!std::isnan(f.fitSinadDb)) add("sine_fit_sinad", f.fitSinadDb, "dB");
  return r;
}

} // namespace scope
