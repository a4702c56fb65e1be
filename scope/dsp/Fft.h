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
  // Complex factors, split, in the order the transform reads them.
  struct Turns {
    std::vector<T> re, im;
  };
  int n_;
  int lanes_;           // V: the complex transform of m = n/2 is V-point, then m/V-point
  Turns passTurns_;     // the radix passes' W^(t p s), W = e^(-2 pi i / m), t from 1 for each p
  Turns rowTurns_;      // the first pass's W^(j l), l from 1 to V - 1, for each V-th j
  Turns laneTurns_;     // W^(j l) for j < V, as lanes, for each l from 1 to V - 1
  Turns binTurns_;      // the unfolding's e^(-2 pi i k / n), for each V-th k below m
  Turns binLaneTurns_;  // e^(-2 pi i k / n) for k < V, as lanes
  std::vector<T> work_; // two buffers of m complex numbers (V real parts, then V imaginary), and room to align them
};

using RealFft = BasicRealFft<float>;
using RealFftDouble = BasicRealFft<double>;

} // namespace dsp

#endif
