// The discrete Fourier transform of real samples, for a power-of-two size: a complex FFT
// of half the size on the samples taken in pairs as complex numbers, unfolded into the
// bins of the real transform. Built for the widest vectors the processor has: in float
// for pictures, in double for measurements whose floor lies below float's.
#ifndef SCOPE_DSP_FFT_H
#define SCOPE_DSP_FFT_H

#include <vector>

namespace dsp {

template <typename T> class BasicRealFft {
public:
  // n: a power of two, 4 or more; otherwise throws std::invalid_argument.
  explicit BasicRealFft(int n);
  int Size() const { return n_; }
  // Bins 0 to n/2 of the n samples in: X[k] = the sum over j of in[j] e^(-2 pi i j k / n),
  // as re[k] + i im[k].
  void Transform(const T *in, T *re, T *im);

private:
  int n_;
  std::vector<T> twiddleRe_, twiddleIm_;  // e^(-2 pi i j / (n/2)), j < n/2
  std::vector<T> unfoldRe_, unfoldIm_;    // e^(-2 pi i k / n), k <= n/2
  std::vector<T> narrowRe_, narrowIm_;    // twiddles in the order the first two passes read them
  std::vector<T> work_;                   // two complex sequences of n/2, split
};

using RealFft = BasicRealFft<float>;
using RealFftDouble = BasicRealFft<double>;

} // namespace dsp

#endif
