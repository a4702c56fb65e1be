#include "Spectrogram.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dsp {

SpectrogramColumns::SpectrogramColumns(SampleSource samples, int n)
    : samples_(std::move(samples)), n_(n), fft_(n), in_(static_cast<std::size_t>(n)), re_(static_cast<std::size_t>(n / 2 + 1)),
      im_(re_.size()), power_(re_.size()) {
  const std::vector<double> hann = WindowSamples(Window::kHann, n);
  window_.assign(hann.begin(), hann.end());
}

const std::vector<float> &SpectrogramColumns::At(double t) {
  const int64_t centred = std::llround(t * samples_.rate) - n_ / 2;
  samples_.read(std::max<int64_t>(0, std::min(centred, samples_.count - n_)), n_, in_.data());
  for (std::size_t i = 0; i < in_.size(); ++i) in_[i] *= window_[i];
  fft_.Transform(in_.data(), re_.data(), im_.data());
  const double full = n_ / 4.0;  // a full-scale sine's peak
  const auto scale = static_cast<float>(1 / (full * full));
  for (std::size_t k = 0; k < re_.size(); ++k) power_[k] = (re_[k] * re_[k] + im_[k] * im_[k]) * scale;
  return power_;
}

} // namespace dsp
