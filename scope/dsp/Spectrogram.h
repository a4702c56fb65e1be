// The columns of a spectrogram: the power spectrum of n samples centred on a time,
// Hann-windowed, in float (a picture's precision), relative to a full-scale sine's peak.
#ifndef SCOPE_DSP_SPECTROGRAM_H
#define SCOPE_DSP_SPECTROGRAM_H

#include <vector>

#include "Decimate.h"
#include "Fft.h"

namespace dsp {

class SpectrogramColumns {
public:
  SpectrogramColumns(SampleSource samples, int n);

  double Rate() const { return samples_.rate; }
  int Size() const { return n_; }
  // What the columns are taken of: another SpectrogramColumns may share it, to compute
  // columns in another thread.
  const SampleSource &Samples() const { return samples_; }

  // The power of each bin around the sample at time t; at the source's ends, of its
  // first or last samples, so that the edge itself shows no spectrum.
  const std::vector<float> &At(double t);

private:
  SampleSource samples_;
  int n_;
  RealFft fft_;
  std::vector<float> window_, in_, re_, im_, power_;
};

} // namespace dsp

#endif
