#include "Fft.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <InstructionSets.h>

namespace dsp {

namespace {

template <typename T> struct Tables {
  int m;  // the complex transform's size
  const T *twiddleRe, *twiddleIm, *unfoldRe, *unfoldIm;
};

// One pass of a radix-2 Stockham FFT of size m: from x to y, the transforms of length 2h
// whose terms lie s apart (2 h s = m) become those of length h, 2 s apart. Each
// butterfly takes the terms p and p + h of the q-th transform.
template <typename T>
[[gnu::always_inline]] inline void Butterfly(const T *__restrict xr, const T *__restrict xi, T *__restrict yr, T *__restrict yi,
                                             int a, int b, int sum, int difference, T cr, T ci) {
  const T dr = xr[a] - xr[b], di = xi[a] - xi[b];
  yr[sum] = xr[a] + xr[b];
  yi[sum] = xi[a] + xi[b];
  yr[difference] = dr * cr - di * ci;
  yi[difference] = dr * ci + di * cr;
}

// For a stride of a few terms, a constant: the loop over p then fills the vectors.
template <int S, typename T>
[[gnu::always_inline]] inline void NarrowPass(const Tables<T> &t, int h, const T *__restrict xr, const T *__restrict xi,
                                              T *__restrict yr, T *__restrict yi) {
  const T *__restrict wr = t.twiddleRe, *__restrict wi = t.twiddleIm;
  // x and y never overlap: GCC is told so, as its alias checks would give up.
#pragma GCC ivdep
  for (int p = 0; p < h; ++p)
    for (int q = 0; q < S; ++q)
      Butterfly(xr, xi, yr, yi, q + S * p, q + S * (p + h), q + 2 * S * p, q + 2 * S * p + S, wr[p * S], wi[p * S]);
}

// For a wide stride, the loop over q is long and runs innermost.
template <typename T>
[[gnu::always_inline]] inline void WidePass(const Tables<T> &t, int h, int s, const T *__restrict xr, const T *__restrict xi,
                                            T *__restrict yr, T *__restrict yi) {
  for (int p = 0; p < h; ++p) {
    const T cr = t.twiddleRe[p * s], ci = t.twiddleIm[p * s];
    const int a = s * p, b = s * (p + h), sum = 2 * s * p, difference = sum + s;
#pragma GCC ivdep
    for (int q = 0; q < s; ++q) Butterfly(xr, xi, yr, yi, a + q, b + q, sum + q, difference + q, cr, ci);
  }
}

template <typename T>
[[gnu::always_inline]] inline void Pass(const Tables<T> &t, int h, int s, const T *xr, const T *xi, T *yr, T *yi) {
  switch (s) {
  case 1: return NarrowPass<1>(t, h, xr, xi, yr, yi);
  case 2: return NarrowPass<2>(t, h, xr, xi, yr, yi);
  case 4: return NarrowPass<4>(t, h, xr, xi, yr, yi);
  default: return WidePass(t, h, s, xr, xi, yr, yi);
  }
}

template <typename T>
[[gnu::always_inline]] inline void TransformLoop(const Tables<T> &t, const T *in, T *work, T *re, T *im) {
  const int m = t.m;
  T *xr = work, *xi = work + m, *yr = re, *yi = im;  // re and im hold n/2 + 1: room for a pass
  for (int k = 0; k < m; ++k) {
    xr[k] = in[2 * k];
    xi[k] = in[2 * k + 1];
  }
  for (int h = m / 2, s = 1; h >= 1; h /= 2, s *= 2) {
    Pass(t, h, s, xr, xi, yr, yi);
    std::swap(xr, yr);
    std::swap(xi, yi);
  }
  if (xr != work) {  // the last pass wrote re and im: the unfolding must not read what it writes
    std::copy(xr, xr + m, work);
    std::copy(xi, xi + m, work + m);
  }
  const T *zr = work, *zi = work + m;
  // X[k] = E[k] + W^k O[k], where E and O, the transforms of the even and odd samples,
  // are (Z[k] + conj Z[m-k]) / 2 and (Z[k] - conj Z[m-k]) / 2i.
  re[0] = zr[0] + zi[0];
  im[0] = 0;
  re[m] = zr[0] - zi[0];
  im[m] = 0;
  const T *__restrict ur = t.unfoldRe, *__restrict ui = t.unfoldIm;
#pragma GCC ivdep
  for (int k = 1; k < m; ++k) {
    const T er = T{0.5} * (zr[k] + zr[m - k]), ei = T{0.5} * (zi[k] - zi[m - k]);
    const T or_ = T{0.5} * (zi[k] + zi[m - k]), oi = T{-0.5} * (zr[k] - zr[m - k]);
    re[k] = er + or_ * ur[k] - oi * ui[k];
    im[k] = ei + or_ * ui[k] + oi * ur[k];
  }
}

template <typename T> void TransformBaseline(const Tables<T> &t, const T *in, T *work, T *re, T *im) {
  TransformLoop(t, in, work, re, im);
}
template <typename T> [[gnu::target("avx2,fma")]] void TransformAvx2(const Tables<T> &t, const T *in, T *work, T *re, T *im) {
  TransformLoop(t, in, work, re, im);
}
template <typename T>
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] void TransformAvx512(const Tables<T> &t, const T *in, T *work, T *re, T *im) {
  TransformLoop(t, in, work, re, im);
}

int PowerOfTwoFromFour(int n) {
  if (n < 4 || (n & (n - 1)) != 0) throw std::invalid_argument("an FFT of " + std::to_string(n) + " points: not a power of two from 4");
  return n;
}

} // namespace

template <typename T>
BasicRealFft<T>::BasicRealFft(int n)
    : n_(PowerOfTwoFromFour(n)), twiddleRe_(static_cast<std::size_t>(n / 4)), twiddleIm_(twiddleRe_.size()),
      unfoldRe_(static_cast<std::size_t>(n / 2 + 1)), unfoldIm_(unfoldRe_.size()), work_(static_cast<std::size_t>(n)) {
  for (std::size_t j = 0; j < twiddleRe_.size(); ++j) {
    twiddleRe_[j] = static_cast<T>(std::cos(2 * M_PI * static_cast<double>(j) / (n / 2)));
    twiddleIm_[j] = static_cast<T>(-std::sin(2 * M_PI * static_cast<double>(j) / (n / 2)));
  }
  for (std::size_t k = 0; k < unfoldRe_.size(); ++k) {
    unfoldRe_[k] = static_cast<T>(std::cos(2 * M_PI * static_cast<double>(k) / n));
    unfoldIm_[k] = static_cast<T>(-std::sin(2 * M_PI * static_cast<double>(k) / n));
  }
}

template <typename T> void BasicRealFft<T>::Transform(const T *in, T *re, T *im) {
  static const auto chosen = vectors::Choose(TransformAvx512<T>, TransformAvx2<T>, TransformBaseline<T>);
  const Tables<T> tables{n_ / 2, twiddleRe_.data(), twiddleIm_.data(), unfoldRe_.data(), unfoldIm_.data()};
  chosen(tables, in, work_.data(), re, im);
}

template class BasicRealFft<float>;
template class BasicRealFft<double>;

} // namespace dsp
