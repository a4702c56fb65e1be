// What the view measures and plots, without drawing it: the analysis of the span
// measured (and of an overlay beside it), the spectrum and the bins the plot draws, the
// spectrogram's transform size, and the view on another capture's scale.
#ifndef SCOPE_VIEW_PLOTTED_H
#define SCOPE_VIEW_PLOTTED_H

#include <cstdint>
#include <vector>

#include "Measure.h"
#include "Trace.h"
#include "View.h"

namespace scope {

// The FFT size for a spectrogram of the view over that many columns and rows: enough
// bins for the rows of its band, no more samples than a few columns' worth.
int FftSize(const Trace &trace, View view, int columns, int rows);
// The same for samples at rate, over seconds, up to topHz.
int FftSizeAt(double rate, double seconds, double topHz, int columns, int rows);

// The view's values in another format's: the same fractions of full scale up the waveform.
View OnScaleOf(View view, const SampleFormat &format);

// The most samples the window measures at a time: it stays responsive, and says so
// when a span holds more.
constexpr int64_t kMostPlotted = int64_t{1} << 20;
// What the spectrum plot (View::spectrum) and the window's figures show: of the span
// measured, as the view's settings say. Where the band shown is narrow and the size is
// automatic, the plot gets a finer spectrum of its own (at least 512 bins in the band);
// the figures stay those of the analysis, as --measure gives them. Of at most most
// samples from the span's start.
Analysis PlottedAnalysis(const Trace &trace, View view, int64_t most = INT64_MAX);
// The same of the trace's samples [first, end).
Analysis PlottedAnalysis(const Trace &trace, View view, int64_t first, int64_t end, int64_t most);
// The overlay's analysis of the same span in time, in the band that of the trace shows
// (plotted): its figures count what the plot's do, whatever the overlay's own rate.
Analysis OverlaidAnalysis(const Trace &overlay, View view, const Analysis &plotted);
// The spectrum the plot draws: the analysis's, or its finer detail for a narrow band.
const dsp::PowerSpectrum &Drawn(const Analysis &analysis);
// The bins the plot draws: averaged, or the strongest of each over the segments.
const std::vector<double> &PlottedBins(const Analysis &analysis, View view);
// The level the plot draws at the bin nearest hz, in dBFS (NaN: none).
double SpectrumLevelAt(const Analysis &analysis, View view, double hz);

} // namespace scope

#endif
