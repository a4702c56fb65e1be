#include "Fft.h"

#include <bit>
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
  const T *narrowRe, *narrowIm;  // the twiddles of the passes of strides 1 and 4, as they are read
};

// A pass of a Stockham FFT of size m, radix 4 (two of radix 2 in one): from x to y, the
// transforms of length 4H whose terms lie s apart (4 H s = m) become four each of length
// H, 4 s apart. Its butterfly takes the terms p + kH (k < 4) of the q-th transform, x's
// term i at xr[kIn i] and xi[kIn i] (2 for the samples themselves, taken in pairs), and
// turns its outputs t by W^(t p s), W = e^(-2 pi i / m).
template <int kIn, typename T>
[[gnu::always_inline]] inline void Butterfly4(const T *__restrict xr, const T *__restrict xi, T *__restrict yr, T *__restrict yi,
                                              int from, int step, int to, int stride, const T (&wr)[4], const T (&wi)[4]) {
  const int i0 = kIn * from, i1 = kIn * (from + step), i2 = kIn * (from + 2 * step), i3 = kIn * (from + 3 * step);
  const T a0r = xr[i0] + xr[i2], a0i = xi[i0] + xi[i2], a1r = xr[i0] - xr[i2], a1i = xi[i0] - xi[i2];
  const T b0r = xr[i1] + xr[i3], b0i = xi[i1] + xi[i3];
  const T b1r = xi[i1] - xi[i3], b1i = xr[i3] - xr[i1];  // (x1 - x3) times -i
  const T cr[4] = {a0r + b0r, a1r + b1r, a0r - b0r, a1r - b1r}, ci[4] = {a0i + b0i, a1i + b1i, a0i - b0i, a1i - b1i};
  yr[to] = cr[0];
  yi[to] = ci[0];
  for (int t = 1; t < 4; ++t) {
    yr[to + t * stride] = cr[t] * wr[t] - ci[t] * wi[t];
    yi[to + t * stride] = cr[t] * wi[t] + ci[t] * wr[t];
  }
}

template <typename T> [[gnu::always_inline]] inline void TwiddlesOf(const Tables<T> &t, int j, T (&wr)[4], T (&wi)[4]) {
  for (int k = 0; k < 4; ++k) {
    wr[k] = t.twiddleRe[k * j];
    wi[k] = t.twiddleIm[k * j];
  }
}

// The first of the narrow passes' twiddles: those of stride 1 (W^(t p), t = 1 to 3, for
// each p < m/4 in turn), then those of stride 4, so that each pass reads them in order.
inline int NarrowTwiddlesAt(int m, int s) { return s == 1 ? 0 : 3 * m / 4; }

// For a stride of a few terms, a constant: the loop over p then fills the vectors.
template <int S, int kIn, typename T>
[[gnu::always_inline]] inline void NarrowPass4(const Tables<T> &t, int h, const T *__restrict xr, const T *__restrict xi,
                                               T *__restrict yr, T *__restrict yi) {
  const T *__restrict nr = t.narrowRe + NarrowTwiddlesAt(t.m, S), *__restrict ni = t.narrowIm + NarrowTwiddlesAt(t.m, S);
  // x and y never overlap: GCC is told so, as its alias checks would give up.
#pragma GCC ivdep
  for (int p = 0; p < h; ++p)
    for (int q = 0; q < S; ++q) {
      const T wr[4] = {1, nr[p], nr[h + p], nr[2 * h + p]}, wi[4] = {0, ni[p], ni[h + p], ni[2 * h + p]};
      Butterfly4<kIn>(xr, xi, yr, yi, q + S * p, S * h, q + 4 * S * p, S, wr, wi);
    }
}

// For a wide stride, the loop over q is long and runs innermost, its twiddles the same.
template <typename T>
[[gnu::always_inline]] inline void WidePass4(const Tables<T> &t, int h, int s, const T *__restrict xr, const T *__restrict xi,
                                             T *__restrict yr, T *__restrict yi) {
  for (int p = 0; p < h; ++p) {
    T wr[4], wi[4];
    TwiddlesOf(t, p * s, wr, wi);
#pragma GCC ivdep
    for (int q = 0; q < s; ++q) Butterfly4<1>(xr, xi, yr, yi, s * p + q, s * h, 4 * s * p + q, s, wr, wi);
  }
}

template <typename T>
[[gnu::always_inline]] inline void Pass4(const Tables<T> &t, int h, int s, const T *xr, const T *xi, T *yr, T *yi) {
  switch (s) {
  case 1: return NarrowPass4<1, 1>(t, h, xr, xi, yr, yi);
  case 4: return NarrowPass4<4, 1>(t, h, xr, xi, yr, yi);
  default: return WidePass4(t, h, s, xr, xi, yr, yi);
  }
}

// Complex numbers as parts apart.
template <typename T> struct Parts {
  T re, im;
};

// Bins from to to - 1 of the real transform from Z, the complex transform of the samples
// in pairs, as z(k) and zMirror(m - k) give it: X[k] = E[k] + W^k O[k], where E and O,
// the transforms of the even and odd samples, are (Z[k] + conj Z[m-k]) / 2 and
// (Z[k] - conj Z[m-k]) / 2i.
template <typename T, typename Z, typename ZMirror>
[[gnu::always_inline]] inline void Unfold(const Tables<T> &t, int from, int to, Z z, ZMirror zMirror, T *__restrict re, T *__restrict im) {
  const T *__restrict ur = t.unfoldRe, *__restrict ui = t.unfoldIm;
#pragma GCC ivdep
  for (int k = from; k < to; ++k) {
    const Parts<T> a = z(k), b = zMirror(t.m - k);
    const T er = T{0.5} * (a.re + b.re), ei = T{0.5} * (a.im - b.im);
    const T or_ = T{0.5} * (a.im + b.im), oi = T{-0.5} * (a.re - b.re);
    re[k] = er + or_ * ur[k] - oi * ui[k];
    im[k] = ei + or_ * ui[k] + oi * ur[k];
  }
}

template <typename T>
[[gnu::always_inline]] inline void TransformLoop(const Tables<T> &t, const T *in, T *work, T *re, T *im) {
  const int m = t.m;
  // Radix-4 passes from one buffer to the other, the first from the samples themselves:
  // the last must write work, as the unfolding must not read what it writes (re and im
  // hold n/2 + 1: room for a pass). Where the size is an odd power of two, the radix-2
  // pass left goes with the unfolding.
  const int log2m = std::bit_width(static_cast<unsigned>(m)) - 1, passes = log2m / 2;
  T *xr = passes % 2 ? re : work, *xi = passes % 2 ? im : work + m;
  T *yr = passes % 2 ? work : re, *yi = passes % 2 ? work + m : im;
  int h = m / 4, s = 1;
  if (h >= 1) {
    NarrowPass4<1, 2>(t, h, in, in + 1, yr, yi);
    std::swap(xr, yr);
    std::swap(xi, yi);
    h /= 4;
    s = 4;
  } else {
    for (int k = 0; k < m; ++k) {
      xr[k] = in[2 * k];
      xi[k] = in[2 * k + 1];
    }
  }
  for (; h >= 1; h /= 4, s *= 4) {
    Pass4(t, h, s, xr, xi, yr, yi);
    std::swap(xr, yr);
    std::swap(xi, yi);
  }
  const T *__restrict zr = work, *__restrict zi = work + m;
  Parts<T> z0;
  if (s == m) {
    const auto z = [zr, zi](int k) { return Parts<T>{zr[k], zi[k]}; };
    z0 = z(0);
    Unfold(t, 1, m, z, z, re, im);
  } else {
    // The radix-2 pass, h = 1 and s = m / 2, its twiddle 1: Z[k] is low(k) below s, high(k) from s.
    const auto low = [zr, zi, s](int k) { return Parts<T>{zr[k] + zr[k + s], zi[k] + zi[k + s]}; };
    const auto high = [zr, zi, s](int k) { return Parts<T>{zr[k - s] - zr[k], zi[k - s] - zi[k]}; };
    z0 = low(0);
    Unfold(t, 1, s, low, high, re, im);
    Unfold(t, s, s + 1, high, high, re, im);
    Unfold(t, s + 1, m, high, low, re, im);
  }
  re[0] = z0.re + z0.im;
  im[0] = 0;
  re[m] = z0.re - z0.im;
  im[m] = 0;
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
    : n_(PowerOfTwoFromFour(n)), twiddleRe_(static_cast<std::size_t>(n / 2)), twiddleIm_(twiddleRe_.size()),
      unfoldRe_(static_cast<std::size_t>(n / 2 + 1)), unfoldIm_(unfoldRe_.size()), work_(static_cast<std::size_t>(n)) {
  for (std::size_t j = 0; j < twiddleRe_.size(); ++j) {
    twiddleRe_[j] = static_cast<T>(std::cos(2 * M_PI * static_cast<double>(j) / (n / 2)));
    twiddleIm_[j] = static_cast<T>(-std::sin(2 * M_PI * static_cast<double>(j) / (n / 2)));
  }
  for (std::size_t k = 0; k < unfoldRe_.size(); ++k) {
    unfoldRe_[k] = static_cast<T>(std::cos(2 * M_PI * static_cast<double>(k) / n));
    unfoldIm_[k] = static_cast<T>(-std::sin(2 * M_PI * static_cast<double>(k) / n));
  }
  const int m = n / 2;
  narrowRe_.resize(static_cast<std::size_t>(NarrowTwiddlesAt(m, 4) + 3 * m / 16));
  narrowIm_.resize(narrowRe_.size());
  for (const int s : {1, 4})
    for (int t = 1, h = m / (4 * s); t < 4; ++t)
      for (int p = 0; p < h; ++p) {
        const auto at = static_cast<std::size_t>(NarrowTwiddlesAt(m, s) + (t - 1) * h + p), j = static_cast<std::size_t>(t * p * s);
        narrowRe_[at] = twiddleRe_[j];
        narrowIm_[at] = twiddleIm_[j];
      }
}

template <typename T> void BasicRealFft<T>::Transform(const T *in, T *re, T *im) {
  static const auto chosen = vectors::Choose(TransformAvx512<T>, TransformAvx2<T>, TransformBaseline<T>);
  const Tables<T> tables{n_ / 2, twiddleRe_.data(), twiddleIm_.data(), unfoldRe_.data(), unfoldIm_.data(), narrowRe_.data(), narrowIm_.data()};
  chosen(tables, in, work_.data(), re, im);
}

template class BasicRealFft<float>;
template class BasicRealFft<double>;

} // namespace dsp
