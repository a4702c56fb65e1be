// Samples to take spectra of, at their own rate or decimated: a narrow band is low-pass
// filtered and kept every factor-th sample, so that a spectrum of it costs no more than
// one of the full band, and its bins get finer.
#ifndef SCOPE_DSP_DECIMATE_H
#define SCOPE_DSP_DECIMATE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Spectrum.h"

namespace dsp {

// How far the low-pass filter reaches, in decimated samples: each takes its input from
// this many of them around it.
constexpr int kDecimatorReach = 8;

// Samples as fractions of full scale, zero outside [0, count), in float: what a
// spectrogram needs.
struct SampleSource {
  double rate = 0;
  int64_t count = 0;
  std::function<void(int64_t first, int n, float *out)> read;
};

// A stretch of a source low-pass filtered and decimated by factor: samples[k] is the
// decimated sample first + k, and the first complete of them had all their input in the
// source, so that a later call can take them as they are.
struct DecimatedRun {
  int factor = 0;
  int64_t first = 0;
  std::vector<float> samples;
  int64_t complete = 0;
};

// The source's samples from time from to time to, and margin output samples either side,
// filtered and kept every factor-th; with kept, those of the run kept there that had all
// their input are taken over, and the new run is kept in their place.
SampleSource Decimated(const SampleSource &source, double from, double to, int factor, int margin,
                       std::shared_ptr<const DecimatedRun> *kept);

// The source low-pass filtered and kept every factor-th sample, each read filtered anew
// from the samples it needs: for spectra far apart, where filtering the whole stretch
// between them would cost more than their own samples.
SampleSource DecimatedOnDemand(const SampleSource &source, int factor);

} // namespace dsp

#endif
