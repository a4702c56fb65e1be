// The discrete Fourier transform of real samples, for a power-of-two size: a complex FFT
// of half the size on the samples taken in pairs as complex numbers, unfolded into the
// bins of the real transform. Built for the widest vectors the processor has.
#ifndef SCOPE_FFT_H
#define SCOPE_FFT_H

#include <vector>

namespace scope {

class RealFft {
public:
  // n: a power of two, 4 or more; otherwise throws std::invalid_argument.
  explicit RealFft(int n);
  int Size() const { return n_; }
  // Bins 0 to n/2 of the n samples in: X[k] = the sum over j of in[j] e^(-2 pi i j k / n),
  // as re[k] + i im[k].
  void Transform(const float *in, float *re, float *im);

private:
  int n_;
  std::vector<float> twiddleRe_, twiddleIm_;  // e^(-2 pi i j / (n/2)), j < n/4
  std::vector<float> unfoldRe_, unfoldIm_;    // e^(-2 pi i k / n), k <= n/2
  std::vector<float> work_;                   // two complex sequences of n/2, split
};

} // namespace scope

#endif
