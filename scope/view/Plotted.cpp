#include "Plotted.h"

#include <algorithm>
#include <cmath>

#include "Units.h"

namespace scope {

namespace {

// At most 2^30, whatever v is (an infinity or a NaN included).
int64_t NextPowerOfTwo(double v) {
  int64_t p = 1;
  while (p < (int64_t{1} << 30) && !(static_cast<double>(p) >= v)) p *= 2;
  return p;
}

} // namespace

int FftSize(const Trace &trace, View view, int columns, int rows) {
  return FftSizeAt(trace.Rate(), view.Length(), TopHz(trace, view), columns, rows);
}

int FftSizeAt(double rate, double seconds, double topHz, int columns, int rows) {
  const double perColumn = seconds * rate / std::max(1, columns);
  const double band = topHz / (rate / 2.0);  // of the whole spectrum
  const int64_t most = std::clamp<int64_t>(NextPowerOfTwo(4.0 * rows / band), 256, 16384);
  return static_cast<int>(std::clamp<int64_t>(NextPowerOfTwo(8 * perColumn), 256, most));
}

View OnScaleOf(View view, const SampleFormat &format) {
  const auto rescale = [&](double value) { return format.Zero() + (value - view.format.Zero()) / view.format.FullScale() * format.FullScale(); };
  view.lowCode = rescale(view.lowCode);
  view.highCode = rescale(view.highCode);
  view.format = format;
  return view;
}

Analysis OverlaidAnalysis(const Trace &overlay, View view, const Analysis &plotted) {
  dsp::SpectrumSettings settings = view.analysis;
  if (!plotted.spectrum.Empty()) {
    settings.bandLow = plotted.spectrum.settings.bandLow;
    settings.bandHigh = plotted.spectrum.settings.bandHigh;
  }
  const auto [first, end] = SamplesOf(overlay, view.MeasuredFrom(), view.MeasuredTo());
  return Analyse(overlay, first, end, settings, kMostPlotted);
}

Analysis PlottedAnalysis(const Trace &trace, View view, int64_t most) {
  const auto [first, end] = SamplesOf(trace, view.MeasuredFrom(), view.MeasuredTo());
  return PlottedAnalysis(trace, view, first, end, most);
}

Analysis PlottedAnalysis(const Trace &trace, View view, int64_t first, int64_t end, int64_t most) {
  Analysis a = Analyse(trace, first, end, view.analysis, most);
  if (a.spectrum.Empty() || view.analysis.size > 0) return a;
  dsp::SpectrumSettings shown = view.analysis;
  shown.bandLow = 0;
  shown.bandHigh = TopHz(trace, view);
  shown.size = dsp::SpectrumSize(shown, a.end - a.first, trace.Rate());
  if (shown.size <= a.spectrum.settings.size) return a;
  const dsp::SampleReader read = [&trace](int64_t at, int n, double *out) { trace.Fractions(at, n, out); };
  a.detail = dsp::MeasurePower(read, a.first, a.end, trace.Rate(), a.spectrum.dc, shown);
  return a;
}

const dsp::PowerSpectrum &Drawn(const Analysis &analysis) { return analysis.detail.Empty() ? analysis.spectrum : analysis.detail; }

const std::vector<double> &PlottedBins(const Analysis &analysis, View view) {
  return view.maxHold ? Drawn(analysis).peak : Drawn(analysis).mean;
}

double SpectrumLevelAt(const Analysis &analysis, View view, double hz) {
  const std::vector<double> &bins = PlottedBins(analysis, view);
  if (bins.empty() || !std::isfinite(hz)) return NAN;
  const auto k = std::clamp<int64_t>(std::llround(hz / Drawn(analysis).binHz), 0, static_cast<int64_t>(bins.size()) - 1);
  return dsp::Db(bins[static_cast<std::size_t>(k)]);
}

} // namespace scope
