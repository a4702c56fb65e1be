#include "Fft.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <InstructionSets.h>

// Vectors of any width pass between the functions below, all inlined into one build for
// one instruction set: no call between builds, so the ABI such a call would need never arises.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace dsp {

namespace {

// V lanes of T, as GCC's vector extensions make them for the build they are compiled in.
template <typename T, int V> struct LanesOf {
  typedef T type __attribute__((vector_size(sizeof(T) * V)));
  typedef std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t> Index __attribute__((vector_size(sizeof(T) * V)));
};
template <typename T, int V> using Lanes = typename LanesOf<T, V>::type;

template <int V, typename T> [[gnu::always_inline]] inline Lanes<T, V> Load(const T *from) {
  Lanes<T, V> v;
  std::memcpy(&v, from, sizeof v);
  return v;
}
template <int V, typename T> [[gnu::always_inline]] inline void Store(T *to, const Lanes<T, V> &v) { std::memcpy(to, &v, sizeof v); }

// The lanes of a and b chosen by lane(l) for each lane l: below V from a, from V on b's.
template <int V, typename T, typename Lane> [[gnu::always_inline]] inline Lanes<T, V> Shuffle(const Lanes<T, V> &a, const Lanes<T, V> &b, Lane lane) {
  typename LanesOf<T, V>::Index mask;
  for (int l = 0; l < V; ++l) mask[l] = lane(l);
  return __builtin_shuffle(a, b, mask);
}

// Complex numbers as parts apart, of one value or of lanes of them.
template <typename W> struct Complex {
  W re, im;
};
template <typename W> [[gnu::always_inline]] inline Complex<W> operator+(const Complex<W> &a, const Complex<W> &b) { return {a.re + b.re, a.im + b.im}; }
template <typename W> [[gnu::always_inline]] inline Complex<W> operator-(const Complex<W> &a, const Complex<W> &b) { return {a.re - b.re, a.im - b.im}; }
template <typename W, typename U> [[gnu::always_inline]] inline Complex<W> Times(const Complex<W> &a, const U &wr, const U &wi) {
  return {a.re * wr - a.im * wi, a.re * wi + a.im * wr};
}

// V complex numbers where they lie in the buffers of the passes: V real parts, then V
// imaginary ones.
template <int V, typename T> [[gnu::always_inline]] inline Complex<Lanes<T, V>> Get(const T *from) { return {Load<V>(from), Load<V>(from + V)}; }
template <int V, typename T, typename W> [[gnu::always_inline]] inline void Put(T *to, const Complex<W> &c) {
  Store<V>(to, c.re);
  Store<V>(to + V, c.im);
}

template <typename T> struct Tables {
  int m;  // the complex transform's size
  const T *passRe, *passIm, *rowRe, *rowIm, *laneRe, *laneIm, *binRe, *binIm, *binLaneRe, *binLaneIm;
};

// The complex transform of size m = V L is first V-point transforms across the V rows of
// L terms each (in lanes: the terms j + r L, r < V, of V consecutive j), then the radix
// passes of a Stockham FFT from stride V (below). Those first transforms do what the
// Stockham passes of strides below V would, whose outputs interleave: their result has
// the same layout, term l of transform j, turned by W^(j l), at j V + l (W = e^(-2 pi i / m)),
// which the transposition of V lanes by V makes. So every pass reads and writes whole
// vectors. The twiddles W^(j l), j = j0 + i, are W^(j0 l), one number for V of them,
// times W^(i l) in lanes: tables a small fraction of m.

// cos(2 pi k / 16), exactly enough for the turns of a transform of 16 or fewer points.
constexpr long double kSixteenths[16] = {1,
                                         0.923879532511286756128183189396788933L,
                                         0.707106781186547524400844362104849039L,
                                         0.382683432365089771728459984030398866L,
                                         0,
                                         -0.382683432365089771728459984030398866L,
                                         -0.707106781186547524400844362104849039L,
                                         -0.923879532511286756128183189396788933L,
                                         -1,
                                         -0.923879532511286756128183189396788933L,
                                         -0.707106781186547524400844362104849039L,
                                         -0.382683432365089771728459984030398866L,
                                         0,
                                         0.382683432365089771728459984030398866L,
                                         0.707106781186547524400844362104849039L,
                                         0.923879532511286756128183189396788933L};

// a turned by e^(-2 pi i k / 16): by none and by quarters without multiplying, by the
// eighths with two.
template <typename T, typename W> [[gnu::always_inline]] inline Complex<W> Turned(const Complex<W> &a, int k) {
  const T half = static_cast<T>(kSixteenths[2]);  // the square root of one half
  switch (k) {
  case 0: return a;
  case 2: return {(a.re + a.im) * half, (a.im - a.re) * half};
  case 4: return {a.im, -a.re};
  case 6: return {(a.im - a.re) * half, -(a.re + a.im) * half};
  default: return Times(a, static_cast<T>(kSixteenths[k]), static_cast<T>(-kSixteenths[(k + 12) % 16]));
  }
}

// The radix-2 decimation in frequency of a V-point transform, from the stage of half
// size Half on: a[r] ends as term r bit-reversed.
template <int V, int Half, typename T, typename W> [[gnu::always_inline]] inline void DifStages(Complex<W> (&a)[V]) {
  if constexpr (Half >= 1) {
#pragma GCC unroll 16
    for (int g = 0; g < V; g += 2 * Half)
#pragma GCC unroll 16
      for (int i = 0; i < Half; ++i) {
        const Complex<W> u = a[g + i], v = a[g + i + Half];
        a[g + i] = u + v;
        a[g + i + Half] = Turned<T>(u - v, i * (8 / Half));
      }
    DifStages<V, Half / 2, T>(a);
  }
}

template <int V> constexpr int BitReversed(int r) {
  int reversed = 0;
  for (int bit = 1, to = V / 2; bit < V; bit *= 2, to /= 2)
    if (r & bit) reversed |= to;
  return reversed;
}

// Rows r of V lanes become columns: lane l of row r goes to lane r of row l. Each stage
// swaps the off-diagonal blocks of Half by Half lanes.
template <int V, int Half, typename T> [[gnu::always_inline]] inline void Transpose(Lanes<T, V> (&rows)[V]) {
  if constexpr (Half >= 1) {
#pragma GCC unroll 16
    for (int r = 0; r < V; ++r)
      if ((r & Half) == 0) {
        const Lanes<T, V> a = rows[r], b = rows[r + Half];
        rows[r] = Shuffle<V, T>(a, b, [](int l) { return (l & Half) == 0 ? l : V + l - Half; });
        rows[r + Half] = Shuffle<V, T>(a, b, [](int l) { return (l & Half) == 0 ? l + Half : V + l; });
      }
    Transpose<V, Half / 2, T>(rows);
  }
}

// The samples in pairs from `in` to y: the V-point transforms across the rows, turned,
// in the layout the radix passes read.
template <int V, typename T> [[gnu::always_inline]] inline void FirstPass(const Tables<T> &t, const T *in, T *__restrict y) {
  using W = Lanes<T, V>;
  const int L = t.m / V;
  for (int j = 0; j < L; j += V) {
    Complex<W> a[V];
#pragma GCC unroll 16
    for (int r = 0; r < V; ++r) {
      const W low = Load<V>(in + 2 * (r * L + j)), high = Load<V>(in + 2 * (r * L + j) + V);
      a[r] = {Shuffle<V, T>(low, high, [](int l) { return 2 * l; }), Shuffle<V, T>(low, high, [](int l) { return 2 * l + 1; })};
    }
    DifStages<V, V / 2, T>(a);
    W re[V], im[V];
    const T *rr = t.rowRe + j / V * (V - 1), *ri = t.rowIm + j / V * (V - 1);
#pragma GCC unroll 16
    for (int l = 0; l < V; ++l) {
      Complex<W> b = a[BitReversed<V>(l)];
      if (l > 0) {
        const Complex<W> turn = Times(Complex<W>{Load<V>(t.laneRe + (l - 1) * V), Load<V>(t.laneIm + (l - 1) * V)}, rr[l - 1], ri[l - 1]);
        b = Times(b, turn.re, turn.im);
      }
      re[l] = b.re;
      im[l] = b.im;
    }
    Transpose<V, V / 2, T>(re);
    Transpose<V, V / 2, T>(im);
#pragma GCC unroll 16
    for (int l = 0; l < V; ++l) {
      Store<V>(y + 2 * (j + l) * V, re[l]);
      Store<V>(y + 2 * (j + l) * V + V, im[l]);
    }
  }
}

// A pass of a Stockham FFT of size m, radix R (4 or 8), stride s a multiple of V: from x
// to y, the transforms of length R H whose terms lie s apart (R H s = m) become R each of
// length H, R s apart. The q-th of the p-th takes the terms p + kH (k < R) and turns its
// outputs t by W^(t p s); where H is 1 that turn is none.
template <int R, int V, bool kTurned, typename T>
[[gnu::always_inline]] inline void Pass(int h, int s, const T *turnRe, const T *turnIm, const T *__restrict x, T *__restrict y) {
  using W = Lanes<T, V>;
  for (int p = 0; p < h; ++p) {
    const T *wr = turnRe + (R - 1) * p, *wi = turnIm + (R - 1) * p;
    for (int q = 0; q < s; q += V) {
      Complex<W> a[R];
#pragma GCC unroll 8
      for (int k = 0; k < R; ++k) a[k] = Get<V>(x + 2 * (s * p + q + k * s * h));
      DifStages<R, R / 2, T>(a);
#pragma GCC unroll 8
      for (int k = 0; k < R; ++k) {
        Complex<W> c = a[BitReversed<R>(k)];
        if (kTurned && k > 0) c = Times(c, wr[k - 1], wi[k - 1]);
        Put<V>(y + 2 * (R * s * p + q + k * s), c);
      }
    }
  }
}

// The radix of the pass of stride s, or 0 where none is left: radix 8 after the first pass,
// one or two of radix 4 first where the levels left (log2 of m / V) are not a multiple
// of three. Where one level is all that is left, a radix-2 pass remains, of stride m / 2.
inline int RadixAt(int m, int v, int s) {
  const int levels = std::countr_zero(static_cast<unsigned>(m / v)), done = std::countr_zero(static_cast<unsigned>(s / v));
  const int fours = levels % 3 == 2 ? 1 : (levels % 3 == 1 && levels > 1 ? 2 : 0);
  if (done < 2 * fours) return 4;
  return 8 * s <= m ? 8 : 0;
}

// The twiddles a pass reads, (R - 1) H of them where H is above 1.
inline int PassTurns(int m, int radix, int s) {
  const int h = m / (radix * s);
  return h > 1 ? (radix - 1) * h : 0;
}

// The bins of the real transform from Z, the complex transform of the samples in pairs,
// V at a time as z(k) gives them (k a multiple of V, Z[m] being Z[0]): X[k] = E[k] + W^k O[k],
// where E and O, the transforms of the even and odd samples, are (Z[k] + conj Z[m-k]) / 2
// and (Z[k] - conj Z[m-k]) / 2i.
template <int V, typename T, typename Z> [[gnu::always_inline]] inline void Unfold(const Tables<T> &t, Z z, T *re, T *im) {
  using W = Lanes<T, V>;
  const int m = t.m;
  Complex<W> above = z(0);  // the terms from m - k on
  for (int k = 0; k < m; k += V) {
    const Complex<W> a = z(k), below = z(m - k - V);
    const auto mirrored = [](int l) { return l == 0 ? V : V - l; };  // lane l: Z[m - k - l]
    const Complex<W> b{Shuffle<V, T>(below.re, above.re, mirrored), Shuffle<V, T>(below.im, above.im, mirrored)};
    above = below;
    const W er = T{0.5} * (a.re + b.re), ei = T{0.5} * (a.im - b.im);
    const W or_ = T{0.5} * (a.im + b.im), oi = T{-0.5} * (a.re - b.re);
    const Complex<W> u = Times(Complex<W>{Load<V>(t.binLaneRe), Load<V>(t.binLaneIm)}, t.binRe[k / V], t.binIm[k / V]);
    const W &ur = u.re, &ui = u.im;
    Store<V>(re + k, er + or_ * ur - oi * ui);
    Store<V>(im + k, ei + or_ * ui + oi * ur);
  }
  const Complex<W> z0 = z(0);
  re[m] = z0.re[0] - z0.im[0];
  im[0] = im[m] = 0;
}

// work: two buffers of m complex numbers, each V real parts then V imaginary ones, aligned
// to the widest vector.
template <int V, typename T> [[gnu::always_inline]] inline void TransformLoop(const Tables<T> &t, const T *in, T *work, T *re, T *im) {
  const int m = t.m;
  T *x = work, *y = work + 2 * m;
  FirstPass<V>(t, in, x);
  const T *turnRe = t.passRe, *turnIm = t.passIm;
  int s = V;
  for (int radix; (radix = RadixAt(m, V, s)) != 0; s *= radix) {
    const int h = m / (radix * s);
    if (radix == 4 && h > 1) Pass<4, V, true>(h, s, turnRe, turnIm, x, y);
    if (radix == 4 && h == 1) Pass<4, V, false>(h, s, turnRe, turnIm, x, y);
    if (radix == 8 && h > 1) Pass<8, V, true>(h, s, turnRe, turnIm, x, y);
    if (radix == 8 && h == 1) Pass<8, V, false>(h, s, turnRe, turnIm, x, y);
    turnRe += PassTurns(m, radix, s);
    turnIm += PassTurns(m, radix, s);
    std::swap(x, y);
  }
  const auto at = [z = static_cast<const T *>(x)](int k) { return Get<V>(z + 2 * k); };
  if (s == m)
    Unfold<V>(t, at, re, im);
  else  // the radix-2 pass left, h = 1 and s = m / 2, its twiddle 1
    Unfold<V>(t, [at, s](int k) { return k < s ? at(k) + at(k + s) : at(k - s) - at(k); }, re, im);
}

template <typename T> using Run = void (*)(const Tables<T> &, const T *, T *, T *, T *);

// The builds, each for vectors of its width or narrower ones (V lanes).
struct Baseline {
  static constexpr int kBytes = 16;
  template <typename T, int V> static void Transform(const Tables<T> &t, const T *in, T *work, T *re, T *im) {
    TransformLoop<V>(t, in, work, re, im);
  }
};
struct Avx2 {
  static constexpr int kBytes = 32;
  template <typename T, int V> [[gnu::target("avx2,fma")]] static void Transform(const Tables<T> &t, const T *in, T *work, T *re, T *im) {
    TransformLoop<V>(t, in, work, re, im);
  }
};
struct Avx512 {
  static constexpr int kBytes = 64;
  template <typename T, int V>
  [[gnu::target("avx512f,avx512dq,avx512vl,avx512bw,fma,prefer-vector-width=512")]] static void Transform(const Tables<T> &t, const T *in, T *work,
                                                                                                         T *re, T *im) {
    TransformLoop<V>(t, in, work, re, im);
  }
};

template <typename Build, typename T, int V = Build::kBytes / static_cast<int>(sizeof(T))> Run<T> OfLanes(int lanes) {
  if constexpr (V == 1)
    return Build::template Transform<T, 1>;
  else
    return lanes == V ? Build::template Transform<T, V> : OfLanes<Build, T, V / 2>(lanes);
}

int WidestBytes() {
  switch (vectors::Choose(vectors::InstructionSet::kAvx512, vectors::InstructionSet::kAvx2, vectors::InstructionSet::kBaseline)) {
  case vectors::InstructionSet::kAvx512: return Avx512::kBytes;
  case vectors::InstructionSet::kAvx2: return Avx2::kBytes;
  case vectors::InstructionSet::kBaseline: break;
  }
  return Baseline::kBytes;
}

// The widest vectors this processor's build has, narrowed so that V V <= m.
template <typename T> int LanesFor(int m) {
  int lanes = WidestBytes() / static_cast<int>(sizeof(T));
  while (lanes * lanes > m) lanes /= 2;
  return lanes;
}

template <typename T> Run<T> RunFor(int lanes) {
  switch (WidestBytes()) {
  case Avx512::kBytes: return OfLanes<Avx512, T>(lanes);
  case Avx2::kBytes: return OfLanes<Avx2, T>(lanes);
  default: return OfLanes<Baseline, T>(lanes);
  }
}

constexpr int kAlignment = Avx512::kBytes;

int PowerOfTwoFromFour(int n) {
  if (n < 4 || (n & (n - 1)) != 0) throw std::invalid_argument("an FFT of " + std::to_string(n) + " points: not a power of two from 4");
  return n;
}

} // namespace

template <typename T>
BasicRealFft<T>::BasicRealFft(int n)
    : n_(PowerOfTwoFromFour(n)), lanes_(LanesFor<T>(n / 2)), work_(static_cast<std::size_t>(2 * n) + kAlignment / sizeof(T)) {
  const int m = n / 2, v = lanes_;
  // e^(-2 pi i j / of), j taken modulo `of` in 64 bits.
  const auto add = [](Turns &to, std::int64_t j, int of) {
    const double angle = 2 * M_PI * static_cast<double>(j % of) / of;
    to.re.push_back(static_cast<T>(std::cos(angle)));
    to.im.push_back(static_cast<T>(-std::sin(angle)));
  };
  for (int s = v, radix; (radix = RadixAt(m, v, s)) != 0; s *= radix)
    if (PassTurns(m, radix, s) > 0)
      for (int p = 0; p < m / (radix * s); ++p)
        for (int t = 1; t < radix; ++t) add(passTurns_, std::int64_t{t} * p * s, m);
  for (int j = 0; j < m / v; j += v)
    for (int l = 1; l < v; ++l) add(rowTurns_, std::int64_t{j} * l, m);
  for (int l = 1; l < v; ++l)
    for (int j = 0; j < v; ++j) add(laneTurns_, std::int64_t{j} * l, m);
  for (int k = 0; k < m; k += v) add(binTurns_, k, n);
  for (int k = 0; k < v; ++k) add(binLaneTurns_, k, n);
}

template <typename T> void BasicRealFft<T>::Transform(const T *in, T *re, T *im) {
  const Tables<T> tables{n_ / 2,
                         passTurns_.re.data(),
                         passTurns_.im.data(),
                         rowTurns_.re.data(),
                         rowTurns_.im.data(),
                         laneTurns_.re.data(),
                         laneTurns_.im.data(),
                         binTurns_.re.data(),
                         binTurns_.im.data(),
                         binLaneTurns_.re.data(),
                         binLaneTurns_.im.data()};
  const auto misaligned = reinterpret_cast<std::uintptr_t>(work_.data()) % kAlignment;
  T *work = work_.data() + (kAlignment - misaligned) % kAlignment / sizeof(T);
  RunFor<T>(lanes_)(tables, in, work, re, im);
}

template class BasicRealFft<float>;
template class BasicRealFft<double>;

} // namespace dsp
