// The one spectrum engine: the power spectrum of a span of samples, averaged over
// windowed segments that cover every sample of it (Welch), with the strongest of each bin
// beside (max-hold). Computed in double precision, so that its floor lies far below a
// 24-bit converter's.
#ifndef SCOPE_DSP_SPECTRUM_H
#define SCOPE_DSP_SPECTRUM_H

#include <cstdint>
#include <functional>
#include <vector>

#include "Window.h"

namespace dsp {

constexpr int kSmallestSize = 256, kLargestSize = 1 << 20;

struct SpectrumSettings {
  Window window = Window::kBlackmanHarris;
  int size = 0;      // points, a power of two within the limits above; 0: chosen from the span and band
  int averages = 0;  // segments at most, spread over the span; 0: all it holds
  double bandLow = 0, bandHigh = 0;  // Hz: what the figures count; bandHigh 0 is half the rate
  double toneHz = 0;                 // Hz: the fundamental is the tone there, whatever else is; 0: the strongest
  bool operator==(const SpectrumSettings &) const = default;
};

// Reads n samples from first on, as fractions of full scale.
using SampleReader = std::function<void(int64_t first, int n, double *out)>;

struct PowerSpectrum {
  SpectrumSettings settings;  // as used: the size and band filled in
  double rate = 0, binHz = 0;
  double enbwBins = 0;        // the window's equivalent noise bandwidth
  int64_t segments = 0, segmentsInSpan = 0;
  // Per bin k (k binHz), relative to full scale: a sine centred on the bin reads its
  // power, amplitude squared (1: 0 dBFS). The sum of a set of bins over enbwBins is the
  // power those bins hold, whatever the window.
  std::vector<double> mean, peak;  // averaged over the segments; the strongest of each
  double dc = 0;                   // the mean taken out before the transforms; bin 0 holds its power
  double RbwHz() const { return enbwBins * binHz; }
  bool Empty() const { return mean.empty(); }
};

// The size the settings give for a span of that many samples at rate: theirs, or the
// largest power of two a quarter of the span holds (up to 2^16; more where a narrow band
// needs 512 bins); 0 when the span is shorter than the smallest size.
int SpectrumSize(const SpectrumSettings &settings, int64_t samples, double rate);

// The spectrum of samples [first, end) at rate; empty when there are too few. dc (the
// span's mean) is taken out of every sample before the transforms, so that an offset
// leaks into no tone near 0 Hz.
PowerSpectrum MeasurePower(const SampleReader &read, int64_t first, int64_t end, double rate, double dc,
                           const SpectrumSettings &settings);

// The nearest peak to one side (direction -1: below, +1: above) of the frequency from:
// a bin from which the spectrum falls by 6 dB on each side before it rises above it (a
// bench analyser's peak excursion). Its frequency, or NaN when there is none that way.
double NextPeak(const PowerSpectrum &spectrum, double fromHz, int direction);

// The smallest round band (1, 2 or 5 times a power of ten, at most half the rate) that
// holds 99.9 % of the power, 0 Hz excluded; 0 when there is none.
double OccupiedBand(const PowerSpectrum &spectrum);

} // namespace dsp

#endif
