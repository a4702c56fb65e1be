// What the vectorised loops of the chirp and the test signals share: a comparison, a
// multiply-add and the sine polynomial, branch-free, so that they vectorise on every
// build of vectors::InstructionSet.
#ifndef VECTORS_VECTORMATH_H
#define VECTORS_VECTORMATH_H

#include <bit>
#include <cmath>
#include <cstdint>

namespace vectors {

inline constexpr double kRoundingShift = 0x1.8p52;  // adding it rounds to an integer (half to even)

// 1 where x < limit, else 0, for an x that is an absolute value and a finite limit.
// Without FMA (the baseline build), from the sign of their difference, which is 0 only
// where they are equal, and for a NaN x, whose sign |x| cleared: a comparison's bool does
// not vectorise with SSE2 alone.
template <bool kFma>
[[gnu::always_inline]] inline int64_t Below(double x, double limit) {
  if constexpr (kFma)
    return x < limit;
  else
    return static_cast<int64_t>(std::bit_cast<uint64_t>(x - limit) >> 63);
}

template <bool kFma>
[[gnu::always_inline]] inline double MultiplyAdd(double a, double b, double c) {
  if constexpr (kFma)
    return std::fma(a, b, c);
  else
    return a * b + c;
}

// sin x for |x| < 8e5, to a few units in the last place: x less a whole number k of half
// turns leaves r with |r| <= pi/2 and sin x = (-1)^k sin r, and sin r is its Taylor
// series to r^19 (the first term left out is below 3e-16). With kFma the polynomial is
// evaluated with fused multiply-adds; without, every build rounds alike.
template <bool kFma>
[[gnu::always_inline]] inline double Sine(double x) {
  // pi in three parts; the first two have 33 significant bits, so that k times them is
  // exact for |k| < 2^18.
  constexpr double kPi1 = 2 * 1.57079632673412561417e+00;
  constexpr double kPi2 = 2 * 6.07710050630396597660e-11;
  constexpr double kPi3 = 2 * 2.02226624879595063154e-21;
  constexpr double kOneOverPi = 3.18309886183790671538e-01;
  const double shifted = x * kOneOverPi + kRoundingShift;
  const double k = shifted - kRoundingShift;
  const double r = ((x - k * kPi1) - k * kPi2) - k * kPi3;
  const double z = r * r;
  const auto step = [z](double p, double term) { return MultiplyAdd<kFma>(z, p, term); };
  const double p = step(step(step(step(step(step(step(step(-1.0 / 121645100408832000, 1.0 / 355687428096000),
                                                      -1.0 / 1307674368000),
                                                 1.0 / 6227020800),
                                            -1.0 / 39916800),
                                       1.0 / 362880),
                                  -1.0 / 5040),
                             1.0 / 120),
                        -1.0 / 6);
  const double s = MultiplyAdd<kFma>(r * z, p, r);
  // k's parity is the lowest bit of shifted: it goes to the sign, with no branch.
  return std::bit_cast<double>(std::bit_cast<uint64_t>(s) ^ (std::bit_cast<uint64_t>(shifted) << 63));
}

} // namespace vectors

#endif
