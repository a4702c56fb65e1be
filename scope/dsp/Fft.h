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
  int lanes_;                             // V: the complex transform is V-point, then (n/2)/V-point
  std::vector<T> twiddleRe_, twiddleIm_;  // e^(-2 pi i j / (n/2)), j < n/2
  std::vector<T> unfoldRe_, unfoldIm_;    // e^(-2 pi i k / n), k <= n/2
  std::vector<T> firstRe_, firstIm_;      // the first pass's twiddles, in the order it reads them
  std::vector<T> work_;                   // two buffers of n/2 complex numbers, split, and room to align them
};

using RealFft = BasicRealFft<float>;
using RealFftDouble = BasicRealFft<double>;

} // namespace dsp

#endif
