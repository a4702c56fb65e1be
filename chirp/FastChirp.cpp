// The chirp at speed, with the same codes as the plain 80-bit evaluation.
//
// Each step of a sample is computed in double arithmetic, together with an exact or
// bounded error term that tells whether the 80-bit evaluation could round differently:
// only then is that step redone in 80 bits. The rounding of a stored double goes
// through 80 bits first, so a double result is exact when the true value is not within
// a 64-bit rounding of halfway between two doubles; a code is exact when the value is
// not within kTieMargin of halfway between two integers. Both are rare, so nearly
// every sample stays on the fast path.
//
// A chirp is done in blocks. Where a block's phases keep one binary exponent, each
// phase's bit pattern is the one before plus a whole step, and that step follows from
// the sample's index by one multiply-add and a rounding, with a bound per block on how
// near halfway it may lie and still be taken so: the steps (independent, vectorised),
// their integer prefix sums, then the codes (independent, vectorised). Only the few
// steps near halfway need their sample's time and increment, and the sample where the
// phase leaves its exponent is done in 80 bits. Other blocks, at the start of a chirp
// or where the increment changes sign, take times and increments (vectorised), then
// the running phase. The vectorised loops are built three times, for baseline x86-64,
// for AVX2 with FMA and for AVX-512, and the widest that the processor runs is chosen
// at run time. With FMA, exact products and remainders come from fused multiply-adds;
// without, from Veltkamp splits. The envelope comes from tables made once per chirp.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <VectorMath.h>

#include "Synthesis.h"
#include "SynthesisDetail.h"

namespace synthesis {
namespace {

using vectors::Below;
using vectors::kRoundingShift;
using vectors::MultiplyAdd;
using vectors::Sine;

constexpr uint32_t kBlock = 512;
// Past this many samples from its start, a chirp's phase is mostly some hundred times
// its increment, small enough against it for the phase's grid.
constexpr uint32_t kFirstStretch = 128;
constexpr uint32_t kMaxFastCount = 1u << 26;  // keeps i / N residuals exact below
constexpr double kMaxFastStep = 0x1p900;      // keeps the error terms from overflowing
constexpr double kSplitter = 0x1p27 + 1;      // Veltkamp: a double into two 26-bit halves
constexpr double kTieMargin = 0x1p-26;        // far above the error of the fast value
constexpr double kMaxReducedPhase = 8.0e5;    // |k| < 2^18 keeps k * pi parts exact
constexpr double kTwoPiDouble = static_cast<double>(kTwoPi);
constexpr double kHalfPiDouble = static_cast<double>(kTwoPi / 4);

std::atomic<int> instructionSet{-1};  // -1: the widest available

inline double Ulp(double x) {  // for a normal x: the spacing of doubles at its exponent
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & 0x7FF0000000000000u) * 0x1p-52;
}

// 1 / Ulp(x), for a normal x above 2^-971.
inline double PerUlp(double x) {
  return std::bit_cast<double>((uint64_t{2098} << 52) - (std::bit_cast<uint64_t>(x) & 0x7FF0000000000000u));
}

inline bool IsPowerOfTwo(double x) { return (std::bit_cast<uint64_t>(x) & 0x000FFFFFFFFFFFFFu) == 0; }

// A double y = fl(v) with v = y + error is what the 80-bit route gives when v lies
// farther than slack from halfway to the next double.
// Written with & and | rather than && and ||, so that the loops using it have no branches.
inline bool SafelyRounded(double y, double error, double slack) {
  return (error == 0) | ((std::fabs(error) < 0.5 * Ulp(y) - slack) & !IsPowerOfTwo(y));
}

struct Block {
  double increment[kBlock];
  int64_t phase[kBlock];  // the bit patterns of the phases
  int64_t step[kBlock];  // of the phase's bit pattern
  int64_t redo[kBlock];  // as wide as a double, so that the loops vectorise evenly
  uint32_t halfway[kBlock];  // in order, the samples whose step is halfway between two
};

// How near halfway a block's times and increments may round: when all its times share
// one binary exponent, and all its increments another, the spacing of doubles and the
// slack of the 80-bit route are the same for the whole block, and are worked out once.
// Which of the two terms of an increment, t * sweepStep and baseStep, is the larger in
// every sample of a block, if one is: then their sum's error takes three operations, not six.
enum class Larger { kEither, kBase, kProduct };

struct Limits {
  double residual = 0;     // the largest |i - t N| that still rounds t safely
  double remainder = 0;    // the largest increment remainder that still rounds safely
  double largestStep = 0;  // no increment of the block is larger in magnitude
  Larger larger = Larger::kEither;
};

// The limits of the block of n samples from first on, if it is such a block. Its ends are
// widened by far more than a rounding, so that every sample lies between them. The
// increments of such a block share one sign.
[[gnu::always_inline]] inline std::optional<Limits> BlockLimits(uint32_t first, uint32_t n, uint32_t count,
                                                                double sweepStep, double baseStep) {
  constexpr double kWider = 0x1p-40;
  const double t0 = static_cast<double>(first) / count, t1 = static_cast<double>(first + n - 1) / count;
  const double tLow = t0 * (1 - kWider), tHigh = t1 * (1 + kWider);
  const double i0 = t0 * sweepStep + baseStep, i1 = t1 * sweepStep + baseStep;  // the steps are linear in t
  const double iLow = std::min(std::fabs(i0), std::fabs(i1)) * (1 - kWider);
  const double iHigh = std::max(std::fabs(i0), std::fabs(i1)) * (1 + kWider);
  if (!(tLow > 0x1p-900) || Ulp(tLow) != Ulp(tHigh) || !(i0 * i1 > 0) || !(iLow > 0x1p-900) || Ulp(iLow) != Ulp(iHigh))
    return std::nullopt;
  // The 80-bit route rounds the product and the sum to 64 bits, each by at most 2^-64 of
  // its magnitude, before the double; a time i / N, to 64 bits by at most 2^-12 of a unit
  // in the double's last place.
  const double productLow = tLow * std::fabs(sweepStep), product = tHigh * std::fabs(sweepStep);
  const double remainder = 0.5 * Ulp(iLow) - (product + iHigh) * 0x1p-64;
  if (!(remainder > 0)) return std::nullopt;
  const Larger larger = std::fabs(baseStep) >= product   ? Larger::kBase
                        : productLow >= std::fabs(baseStep) ? Larger::kProduct
                                                            : Larger::kEither;
  return Limits{Ulp(tLow) * (0.5 - 0x1p-12) * count * (1 - kWider), remainder, iHigh, larger};
}

// A sample's time t = i / N, exact to within its rounding, and t times the sweep's step
// with the product's own rounding error; residual is i - t N, exactly.
struct TimeAndProduct {
  double t, residual, product, productError;
};

template <bool kFma>
[[gnu::always_inline]] inline TimeAndProduct TimeOf(double i, double total, double inverseTotal, double sweepStep, double sweepHigh,
                                                    double sweepLow) {
  if constexpr (kFma) {
    // i / N by its reciprocal and one correction: near enough that the residual is
    // exact, and the residual's check catches a t that is not i / N rounded.
    const double guess = i * inverseTotal;
    const double t = std::fma(std::fma(-guess, total, i), inverseTotal, guess);
    const double product = t * sweepStep;
    return {t, std::fma(-t, total, i), product, std::fma(t, sweepStep, -product)};
  } else {
    const double t = i / total;
    const double product = t * sweepStep;
    const double tSplit = kSplitter * t;
    const double tHigh = tSplit - (tSplit - t);
    const double tLow = t - tHigh;
    return {t, (i - tHigh * total) - tLow * total, product,
            ((tHigh * sweepHigh - product) + tHigh * sweepLow + tLow * sweepHigh) + tLow * sweepLow};
  }
}

// The rounding error of product + baseStep, taken the quick way when it is known which
// of the two is larger.
template <Larger kLarger> [[gnu::always_inline]] inline double SumError(double sum, double product, double baseStep) {
  if constexpr (kLarger == Larger::kBase) {
    return product - (sum - baseStep);
  } else if constexpr (kLarger == Larger::kProduct) {
    return baseStep - (sum - product);
  } else {
    const double virtualBase = sum - product;
    return (product - (sum - virtualBase)) + (baseStep - virtualBase);
  }
}

// Phase steps of samples first .. first + n - 1; marks those to redo in 80 bits, and says
// whether there are any. With kUniform, the block's limits stand for the per-sample ones,
// and kLarger is theirs.
template <bool kFma, bool kUniform, Larger kLarger>
[[gnu::always_inline]] inline bool TimesAndSteps(Block &b, uint32_t first, uint32_t n, uint32_t count,
                                                 double sweepStep, double baseStep, Limits limits) {
  const double total = count;
  const double inverseTotal = 1.0 / total;
  const double sweepSplit = kSplitter * sweepStep;
  const double sweepHigh = sweepSplit - (sweepSplit - sweepStep);
  const double sweepLow = sweepStep - sweepHigh;
  int64_t any = 0;
  for (int32_t j = 0; j < static_cast<int32_t>(n); ++j) {  // signed: SSE2 converts only those
    const TimeAndProduct x = TimeOf<kFma>(static_cast<double>(first) + j, total, inverseTotal, sweepStep, sweepHigh, sweepLow);
    int64_t tOk;
    if constexpr (kUniform)
      tOk = Below<kFma>(std::fabs(x.residual), limits.residual);
    else
      tOk = SafelyRounded(x.t, x.residual * inverseTotal, Ulp(x.t) * 0x1p-11);

    const double sum = x.product + baseStep;
    const double error = x.productError + SumError<kLarger>(sum, x.product, baseStep);
    const double increment = sum + error;
    const double remainder = (sum - increment) + error;
    int64_t incrementOk;
    if constexpr (kUniform) {
      incrementOk = Below<kFma>(std::fabs(remainder), limits.remainder);
    } else {
      // The 80-bit route rounds the product and the sum to 64 bits before the double.
      const double slack = (std::fabs(x.product) + std::fabs(increment)) * 0x1p-63;
      incrementOk = (std::fabs(increment) > 0x1p-960) & SafelyRounded(increment, remainder, slack);
    }

    b.increment[j] = increment;
    b.redo[j] = (tOk & incrementOk) ^ 1;
    any |= b.redo[j];
  }
  return any != 0;
}

// The same, with the limits of the block when it has them.
template <bool kFma>
[[gnu::always_inline]] inline bool TimesAndSteps(Block &b, uint32_t first, uint32_t n, const ChirpPlan &plan,
                                                 const std::optional<Limits> &limits) {
  const auto times = [&]<bool kUniform, Larger kLarger>() {
    return TimesAndSteps<kFma, kUniform, kLarger>(b, first, n, plan.count, plan.sweepStep, plan.baseStep,
                                                         limits.value_or(Limits{}));
  };
  if (!limits) return times.template operator()<false, Larger::kEither>();
  switch (limits->larger) {
  case Larger::kBase:
    return times.template operator()<true, Larger::kBase>();
  case Larger::kProduct:
    return times.template operator()<true, Larger::kProduct>();
  default:
    return times.template operator()<true, Larger::kEither>();
  }
}

// 16383.5 (1 - cos(2 pi i / N)), the envelope scaled to code units, for every sample
// index i of a chirp of N samples: by angle addition of a coarse step (one per block)
// and a fine one, the fine one itself by angle addition of two smaller steps, so that a
// short chirp does not spend a sine on each of a block's samples. Off from the
// definition's envelope (which takes cos of the rounded time) by far less than the
// codes' tie margin.
class Envelope {
public:
  // Built inline, so that each instruction set's fill vectorises it its own way.
  [[gnu::always_inline]] explicit Envelope(uint32_t count) {
    const uint32_t coarse = count / kBlock + 1;
    coarseCos_.resize(coarse);
    coarseSin_.resize(coarse);
    const double turn = count ? static_cast<double>(kTwoPi / count) : 0;
    double lowCos[kLow], lowSin[kLow], highCos[kBlock / kLow], highSin[kBlock / kLow];
    Angles(turn, 1, kLow, lowCos, lowSin);
    Angles(turn, kLow, kBlock / kLow, highCos, highSin);
    for (uint32_t h = 0; h < kBlock / kLow; ++h)
      for (uint32_t l = 0; l < kLow; ++l) {
        fineCos_[h * kLow + l] = highCos[h] * lowCos[l] - highSin[h] * lowSin[l];
        fineSin_[h * kLow + l] = highSin[h] * lowCos[l] + highCos[h] * lowSin[l];
      }
    Angles(turn, kBlock, coarse, coarseCos_.data(), coarseSin_.data());
  }
  // The block from sample first on, which is a multiple of kBlock.
  const double *FineCos() const { return fineCos_; }
  const double *FineSin() const { return fineSin_; }
  double CoarseCos(uint32_t first) const { return coarseCos_[first / kBlock]; }
  double CoarseSin(uint32_t first) const { return coarseSin_[first / kBlock]; }

private:
  // The angles turn * k * step for k below n, of up to a few turns, each within a few
  // units in its last place: cos x = sin(x + pi/2) to far better than the codes need.
  [[gnu::always_inline]] static void Angles(double turn, uint32_t step, uint32_t n, double *cosine, double *sine) {
    for (int32_t k = 0; k < static_cast<int32_t>(n); ++k) {  // signed: SSE2 converts only those
      const double x = turn * (static_cast<double>(k) * step);
      cosine[k] = Sine<false>(x + kHalfPiDouble);
      sine[k] = Sine<false>(x);
    }
  }
  static constexpr uint32_t kLow = 32;  // the smaller fine steps
  double fineCos_[kBlock], fineSin_[kBlock];
  std::vector<double> coarseCos_, coarseSin_;
};

// The first marked sample from `from` on, or n; marks are rare, so sixteen are tested at a time.
[[gnu::always_inline]] inline uint32_t NextMarked(const int64_t *marks, uint32_t from, uint32_t n) {
  // As vectors, halved by or until two lanes are left: the compiler does not vectorise
  // an or of sixteen scalars itself.
  using Eight = int64_t __attribute__((vector_size(64)));
  using Four = int64_t __attribute__((vector_size(32)));
  using Two = int64_t __attribute__((vector_size(16)));
  for (; from + 16 <= n; from += 16) {
    Eight low, high;
    std::memcpy(&low, marks + from, sizeof low);
    std::memcpy(&high, marks + from + 8, sizeof high);
    low |= high;
    Four four, otherFour;
    std::memcpy(&four, &low, sizeof four);
    std::memcpy(&otherFour, reinterpret_cast<const char *>(&low) + sizeof four, sizeof otherFour);
    four |= otherFour;
    Two two, otherTwo;
    std::memcpy(&two, &four, sizeof two);
    std::memcpy(&otherTwo, reinterpret_cast<const char *>(&four) + sizeof two, sizeof otherTwo);
    two |= otherTwo;
    if (two[0] | two[1]) break;
  }
  while (from < n && !marks[from]) ++from;
  return from;
}

// Codes from the phases, for the block from sample first on; says whether any is to be
// redone in 80 bits, and with kMark marks which. Those are rare: a block is done without
// marks, and again with them only when it has any.
// With kSmallPhases, every phase of the block is known to be below kMaxReducedPhase.
template <bool kFma, bool kSmallPhases, bool kMark>
[[gnu::always_inline]] inline bool Codes(Block &b, const Envelope &envelope, uint32_t first, uint16_t *codes,
                                         uint32_t n) {
  const double coarseCos = 16383.5 * envelope.CoarseCos(first), coarseSin = 16383.5 * envelope.CoarseSin(first);
  const double *fineCos = envelope.FineCos(), *fineSin = envelope.FineSin();
  int64_t any = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const double phase = std::bit_cast<double>(b.phase[j]);
    double scaled, value;  // the envelope in code units, and the code before rounding
    if constexpr (kFma) {
      scaled = 16383.5 - std::fma(coarseCos, fineCos[j], -coarseSin * fineSin[j]);
      value = std::fma(Sine<kFma>(phase), scaled, double{kChirpCentreCode});
    } else {
      scaled = 16383.5 - (coarseCos * fineCos[j] - coarseSin * fineSin[j]);
      value = Sine<kFma>(phase) * scaled + double{kChirpCentreCode};
    }
    // Adding 1.5 * 2^52 rounds to an integer, which the low bits then hold.
    const double shifted = value + kRoundingShift;
    const double rounded = shifted - kRoundingShift;
    const int64_t ok = Below<kFma>(std::fabs(value - rounded), 0.5 - kTieMargin) &
                       (kSmallPhases ? 1 : Below<kFma>(std::fabs(phase), kMaxReducedPhase));
    codes[j] = static_cast<uint16_t>(std::bit_cast<uint64_t>(shifted));
    if constexpr (kMark) b.redo[j] = ok ^ 1;
    any |= ok ^ 1;
  }
  return any != 0;
}

// The codes of a block, every one as the 80-bit evaluation gives it.
template <bool kFma, bool kSmallPhases>
[[gnu::always_inline]] inline void ExactCodes(Block &b, const Envelope &envelope, uint32_t first, uint16_t *codes,
                                              uint32_t n, uint32_t count) {
  if (!Codes<kFma, kSmallPhases, false>(b, envelope, first, codes + first, n)) return;
  Codes<kFma, kSmallPhases, true>(b, envelope, first, codes + first, n);
  for (uint32_t j = NextMarked(b.redo, 0, n); j < n; j = NextMarked(b.redo, j + 1, n))
    codes[first + j] = Code(std::bit_cast<double>(b.phase[j]), SampleTime(first + j, count));
}

// The running phase from sample `from` on, in order: each sum in double, and in 80 bits
// where its rounding error says the 80-bit route could round it differently. One pass,
// so that a sum redone costs that sample alone.
[[gnu::always_inline]] inline void RunningSum(Block &b, uint32_t from, uint32_t n, double phase) {
  for (uint32_t j = from; j < n; ++j) {
    const double increment = b.increment[j];
    double sum = phase + increment;
    const double virtualPhase = sum - increment;
    const double error = (phase - virtualPhase) + (increment - (sum - virtualPhase));
    if (!SafelyRounded(sum, error, Ulp(sum) * 0x1p-11)) [[unlikely]]
      sum = Advance(phase, increment);
    b.phase[j] = std::bit_cast<int64_t>(phase = sum);
  }
}

// Inclusive prefix sums of steps[from, to) after carry, into sums; the last one. In
// vectors of kLanes, pairs of vectors are summed apart from the carry, and their total
// added to it, so that one addition per two vectors waits on the one before (on baseline
// x86-64, kLanes 0, the shuffles cost more than that saves).
template <int kLanes> struct IntegerVector;
template <> struct IntegerVector<4> {
  using Type = int64_t __attribute__((vector_size(32)));
};
template <> struct IntegerVector<8> {
  using Type = int64_t __attribute__((vector_size(64)));
};

template <int kLanes>
[[gnu::always_inline]] inline int64_t PrefixSums(const int64_t *steps, int64_t *sums, uint32_t from, uint32_t to,
                                                 int64_t carry) {
  uint32_t j = from;
  if constexpr (kLanes > 0) {
    using V = typename IntegerVector<kLanes>::Type;
    // Lane k of a shuffle by s takes lane k - s, or 0 (lane kLanes of the pair) below s.
    V zero{}, shiftOne, shiftTwo, shiftFour, lastOne;
    for (int k = 0; k < kLanes; ++k) {
      shiftOne[k] = k >= 1 ? k - 1 : kLanes;
      shiftTwo[k] = k >= 2 ? k - 2 : kLanes;
      shiftFour[k] = k >= 4 ? k - 4 : kLanes;
      lastOne[k] = kLanes - 1;
    }
    V carries = zero + carry;
    for (; j + 2 * kLanes <= to; j += 2 * kLanes) {
      V a, b;
      std::memcpy(&a, steps + j, sizeof a);
      std::memcpy(&b, steps + j + kLanes, sizeof b);
      a += __builtin_shuffle(a, zero, shiftOne);
      b += __builtin_shuffle(b, zero, shiftOne);
      a += __builtin_shuffle(a, zero, shiftTwo);
      b += __builtin_shuffle(b, zero, shiftTwo);
      if constexpr (kLanes == 8) {
        a += __builtin_shuffle(a, zero, shiftFour);
        b += __builtin_shuffle(b, zero, shiftFour);
      }
      b += __builtin_shuffle(a, lastOne);
      const V total = __builtin_shuffle(b, lastOne);
      a += carries;
      b += carries;
      carries += total;  // the only addition that waits on the one before
      std::memcpy(sums + j, &a, sizeof a);
      std::memcpy(sums + j + kLanes, &b, sizeof b);
    }
    carry = carries[0];
  }
  for (; j < to; ++j) sums[j] = carry += steps[j];
  return carry;
}

// A phase step in whole units in the last place of the phase, from the increment as the
// 80-bit route rounds it to a whole number of 2^-11 of them: that rounded to nearest;
// halfway says it lies exactly between two, where the phase's own parity decides.
[[gnu::always_inline]] inline int64_t WholeStep(int64_t fine, int64_t &halfway) {
  constexpr int64_t kHalf = 1 << 10;
  const int64_t below = fine & (2 * kHalf - 1);
  halfway = below == kHalf;
  return (fine >> 11) + (below > kHalf);
}

// Counted in 2^-11 of a unit in the last place of a phase, the phase is a whole, even
// number, so the 80-bit route's first rounding of phase + increment rounds the increment
// alone; the second then adds a whole number of units in the last place, the increment
// rounded once more, but a halfway rounds to the even phase. So while the phases keep
// one binary exponent, each one's bit pattern is the one before plus a whole step:
// integer prefix sums, with only the halfway cases waiting on the phase before them.
// Sums the steps of samples `start` to n, which follow `phase` and whose increments share
// one sign, the first `halfways` of b.halfway being halfway; says how many from `start`
// on kept the exponent of `phase`, and so are right.
template <int kLanes>
[[gnu::always_inline]] inline uint32_t SumSteps(Block &b, uint32_t start, uint32_t n, double phase, uint32_t halfways) {
  int64_t bits = std::bit_cast<int64_t>(phase);
  uint32_t from = start;
  for (uint32_t k = 0; k < halfways; ++k) {
    const uint32_t halfway = b.halfway[k];
    bits = PrefixSums<kLanes>(b.step, b.phase, from, halfway, bits);
    const int64_t down = bits + b.step[halfway];
    b.phase[halfway] = bits = down + (down & 1);
    from = halfway + 1;
  }
  bits = PrefixSums<kLanes>(b.step, b.phase, from, n, bits);
  // The phases run one way, so the first and the last bound them. Strictly inside the
  // exponent: a phase right at its lower edge could have come from below.
  const int64_t exponent = std::bit_cast<int64_t>(phase) >> 52;
  const auto inside = [&](int64_t p) { return p > exponent << 52 && p < (exponent + 1) << 52; };
  if (inside(b.phase[start]) && inside(bits)) return n - start;
  uint32_t j = start;
  while (inside(b.phase[j])) ++j;
  return j - start;
}

// A phase this far inside a double's range has a power-of-two number of fine units per
// unit in its last place.
inline bool OrdinaryPhase(double phase) { return phase >= 0x1p-900 && phase < 0x1p900; }

// The phases of a block that starts after `phase`, from its increments, when they share
// one sign and none is above largestStep; false when a phase leaves the exponent, or the
// steps are too large for this.
template <int kLanes>
[[gnu::always_inline]] inline bool PhasesAsBitPatterns(Block &b, uint32_t n, double phase, double largestStep) {
  if (!OrdinaryPhase(phase)) return false;
  const double perFineUnit = 0x1p11 / Ulp(phase);  // a power of two: scaling is exact
  if (!(largestStep * perFineUnit < 0x1p50)) return false;
  int64_t anyHalfway = 0;
  for (uint32_t j = 0; j < n; ++j) {
    // Adding 1.5 * 2^52 rounds to a whole number of fine units, which the low bits then hold.
    const int64_t fine = std::bit_cast<int64_t>(b.increment[j] * perFineUnit + kRoundingShift) -
                         std::bit_cast<int64_t>(kRoundingShift);
    b.step[j] = WholeStep(fine, b.redo[j]);
    anyHalfway |= b.redo[j];
  }
  uint32_t halfways = 0;
  if (anyHalfway)
    for (uint32_t j = NextMarked(b.redo, 0, n); j < n; j = NextMarked(b.redo, j + 1, n)) b.halfway[halfways++] = j;
  return SumSteps<kLanes>(b, 0, n, phase, halfways) == n;
}

// Where a block's phases keep one exponent, a step is its increment in units of the
// phase's last place, rounded; and the increment need not be known as a double to know
// that rounding. x = (i / N) sweepStep + baseStep in those units, worked out with a few
// roundings, lies within a bound of the increment the 80-bit route gives, rounded to fine
// units; where x is farther than that from halfway between two whole numbers, the step is
// x rounded. Only the few samples nearer halfway need their time and increment.
struct Grid {
  double perSample, atZero;  // x = i perSample + atZero
  double farFromHalf;        // the least distance from a whole number that still rounds safely
  double doubt;              // the bound, less the rounding to fine units
  double perFineUnit;
};

// The grid of the block of n samples from first on that starts after `phase`, if the
// block's steps can be taken from it: its increments keep one sign, and are far smaller
// than the phase's unit in the last place times 2^46.
// sweepPerSample is sweepStep / N; t0 and t1 need not be rounded right.
[[gnu::always_inline]] inline std::optional<Grid> PhaseGrid(uint32_t first, uint32_t n, const ChirpPlan &plan,
                                                            double sweepPerSample, double phase) {
  if (!OrdinaryPhase(phase)) return std::nullopt;
  const double perUnit = PerUlp(phase);  // a power of two: scaling is exact
  const double sweep = std::fabs(plan.sweepStep), base = std::fabs(plan.baseStep);
  const double t0 = first * (1.0 / plan.count), t1 = (first + n - 1) * (1.0 / plan.count);
  const double tHigh = t1 * (1 + 0x1p-40);
  // The increments are linear in t, so those at the ends bound them; each is off by
  // less than `off` from its true value (i / N) sweepStep + baseStep.
  const double i0 = t0 * plan.sweepStep + plan.baseStep, i1 = t1 * plan.sweepStep + plan.baseStep;
  const double off = (tHigh * sweep + base) * 0x1p-50;
  const double iLow = std::min(std::fabs(i0), std::fabs(i1)) - off, iHigh = std::max(std::fabs(i0), std::fabs(i1)) + off;
  if (!(i0 * i1 > 0) || !(iLow > 0) || !(tHigh > 0x1p-900) || !(iHigh > 0x1p-900) ||
      !((tHigh * sweep + base) * perUnit < 0x1p46))
    return std::nullopt;
  // From x to the true value: the rounding of i sweepStep / N to a double, and the
  // multiply-add's own, or the product's and the sum's: two roundings of 2^-53 of the
  // product at most and one of the sum, so below 2^-51 of the two terms together.
  const double computing = (tHigh * sweep + base) * perUnit * 0x1p-51;
  // From the true value to the 80-bit route's increment: its time within half a unit in
  // its last place, and 2^-12 of one for the 64-bit step, times sweepStep; the 64-bit
  // roundings of the product and the sum; the increment's rounding to a double.
  const double route = ((0.5 + 0x1p-12) * Ulp(tHigh) * sweep + (tHigh * sweep + iHigh) * 0x1p-63 + 0.5 * Ulp(iHigh)) * perUnit;
  // Then a little for underflow in the products, and the rounding to fine units.
  const double doubt = computing + route + 0x1p-40;
  if (!(doubt < 0x1p-5)) return std::nullopt;
  return Grid{sweepPerSample * perUnit, plan.baseStep * perUnit, 0.5 - 0x1p-12 - doubt, doubt, perUnit * 0x1p11};
}

// The steps of samples `start` to n of the block from sample first on, each x rounded;
// marks those too near halfway to take so, and says whether there are any.
template <bool kFma>
[[gnu::always_inline]] inline bool GridSteps(Block &b, uint32_t first, uint32_t start, uint32_t n, const Grid &grid) {
  const double i0 = first;
  int64_t any = 0;
  for (int32_t j = static_cast<int32_t>(start); j < static_cast<int32_t>(n); ++j) {  // signed: SSE2 converts only those
    const double x = MultiplyAdd<kFma>(i0 + j, grid.perSample, grid.atZero);
    const double shifted = x + kRoundingShift;
    const int64_t near = Below<kFma>(std::fabs(x - (shifted - kRoundingShift)), grid.farFromHalf) ^ 1;
    b.step[j] = std::bit_cast<int64_t>(shifted) - std::bit_cast<int64_t>(kRoundingShift);
    b.redo[j] = near;
    any |= near;
  }
  return any != 0;
}

// The marked steps; lists those halfway, and says how many. Most lie so near halfway
// that the increment in fine units surely is; the rest are taken from their 80-bit times
// and increments.
template <bool kFma>
[[gnu::always_inline]] inline uint32_t NearSteps(Block &b, uint32_t first, uint32_t start, uint32_t n,
                                                 const ChirpPlan &plan, const Grid &grid) {
  uint32_t halfways = 0;
  for (uint32_t j = NextMarked(b.redo, start, n); j < n; j = NextMarked(b.redo, j + 1, n)) {
    const double x = MultiplyAdd<kFma>(static_cast<double>(first + j), grid.perSample, grid.atZero);
    int64_t halfway = 1;
    if (0.5 - std::fabs(x - std::rint(x)) < 0x1p-12 - grid.doubt) {
      b.step[j] = static_cast<int64_t>(std::floor(x));
    } else {
      const double increment = Increment(SampleTime(first + j, plan.count), plan.sweepStep, plan.baseStep);
      // The scaling is exact (a power of two), and its whole number of fine units fits.
      b.step[j] = WholeStep(static_cast<int64_t>(std::rint(increment * grid.perFineUnit)), halfway);
    }
    if (halfway) b.halfway[halfways++] = j;
  }
  return halfways;
}

// The phases of samples `start` to n of the block from sample first on, which follow
// `phase`, by their grid, if they have one; says how many of them it gave, up to the
// first that leaves the exponent.
template <bool kFma, int kLanes>
[[gnu::always_inline]] inline uint32_t GridPhases(Block &b, uint32_t first, uint32_t start, uint32_t n,
                                                  const ChirpPlan &plan, double sweepPerSample, double phase) {
  const std::optional<Grid> grid = PhaseGrid(first + start, n - start, plan, sweepPerSample, phase);
  if (!grid) return 0;
  const uint32_t halfways =
      GridSteps<kFma>(b, first, start, n, *grid) ? NearSteps<kFma>(b, first, start, n, plan, *grid) : 0;
  return SumSteps<kLanes>(b, start, n, phase, halfways);
}

// The phases of samples `start` to n of a block, which follow `phase`, which becomes the
// last of them. Says whether all of the block's phases kept the last one's exponent.
template <int kLanes>
[[gnu::always_inline]] inline bool Phases(Block &b, uint32_t start, uint32_t n, double &phase,
                                          const std::optional<Limits> &limits) {
  const bool oneExponent = start == 0 && limits && PhasesAsBitPatterns<kLanes>(b, n, phase, limits->largestStep);
  if (!oneExponent) RunningSum(b, start, n, phase);
  phase = std::bit_cast<double>(b.phase[n - 1]);
  return oneExponent;
}

// The increments that TimesAndSteps marked, in 80 bits.
[[gnu::always_inline]] inline void RedoSteps(Block &b, uint32_t first, uint32_t n, const ChirpPlan &plan) {
  for (uint32_t j = NextMarked(b.redo, 0, n); j < n; j = NextMarked(b.redo, j + 1, n))
    b.increment[j] = Increment(SampleTime(first + j, plan.count), plan.sweepStep, plan.baseStep);
}

// Every code of the chirp, block by block; phases, if not null, receives every phase.
// A block takes its steps from the phase's grid where it can, else from its increments.
template <bool kFma, int kLanes>
[[gnu::always_inline]] inline void Fill(uint16_t *codes, const ChirpPlan &plan, std::vector<double> *phases) {
  Block block;
  const Envelope envelope(plan.count);
  const double sweepPerSample = plan.sweepStep / plan.count;
  double phase = 0;
  for (uint32_t first = 0; first < plan.count; first += kBlock) {
    const uint32_t n = std::min(kBlock, plan.count - first);
    // By the grid up to each sample that leaves the exponent, that one in 80 bits; by the
    // increments from where there is no grid. The chirp's first phases are too small
    // against their increments for a grid, but after a stretch of them the phase is not.
    bool oneExponent = false;
    for (uint32_t start = 0; start < n;) {
      const uint32_t done = GridPhases<kFma, kLanes>(block, first, start, n, plan, sweepPerSample, phase);
      if (done > 0) phase = std::bit_cast<double>(block.phase[start + done - 1]);
      oneExponent = done == n;
      start += done;
      if (start == n) break;
      if (done == 0) {
        const uint32_t end = first == 0 && start == 0 ? std::min(n, kFirstStretch) : n;
        const std::optional<Limits> limits = BlockLimits(first, end, plan.count, plan.sweepStep, plan.baseStep);
        if (TimesAndSteps<kFma>(block, first, end, plan, limits)) RedoSteps(block, first, end, plan);
        oneExponent = Phases<kLanes>(block, start, end, phase, limits);
        start = end;
        continue;
      }
      phase = Advance(phase, Increment(SampleTime(first + start, plan.count), plan.sweepStep, plan.baseStep));
      block.phase[start++] = std::bit_cast<int64_t>(phase);
    }
    CheckPhase(phase);
    if (phases)
      for (uint32_t j = 0; j < n; ++j) phases->push_back(std::bit_cast<double>(block.phase[j]));
    if (oneExponent && Ulp(phase) * 0x1p53 <= kMaxReducedPhase)  // the exponent's top
      ExactCodes<kFma, true>(block, envelope, first, codes, n, plan.count);
    else
      ExactCodes<kFma, false>(block, envelope, first, codes, n, plan.count);
  }
}

void FillBaseline(uint16_t *codes, const ChirpPlan &plan, std::vector<double> *phases) { Fill<false, 0>(codes, plan, phases); }
[[gnu::target("avx2,fma")]] void FillAvx2(uint16_t *codes, const ChirpPlan &plan, std::vector<double> *phases) {
  Fill<true, 4>(codes, plan, phases);
}
[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw,fma,prefer-vector-width=512")]] void FillAvx512(
    uint16_t *codes, const ChirpPlan &plan, std::vector<double> *phases) {
  Fill<true, 8>(codes, plan, phases);
}

void FillFast(uint16_t *codes, const ChirpPlan &plan, std::vector<double> *phases) {
  const int chosen = instructionSet.load();
  const InstructionSet set = chosen >= 0 ? static_cast<InstructionSet>(chosen) : vectors::Available().back();
  switch (set) {
  case InstructionSet::kAvx512:
    return FillAvx512(codes, plan, phases);
  case InstructionSet::kAvx2:
    return FillAvx2(codes, plan, phases);
  default:
    return FillBaseline(codes, plan, phases);
  }
}

bool FastPathApplies(const ChirpPlan &plan) {
  return plan.count < kMaxFastCount && std::fabs(plan.baseStep) < kMaxFastStep &&
         std::fabs(plan.sweepStep) < kMaxFastStep;
}

} // namespace

void UseInstructionSet(InstructionSet set) { instructionSet.store(static_cast<int>(set)); }

std::vector<double> FastChirpPhases(double startHz, double endHz, double clockHz) {
  const ChirpPlan plan = PlanChirp(startHz, endHz, clockHz);
  std::vector<double> phases;
  if (FastPathApplies(plan)) {
    std::vector<uint16_t> codes(plan.count);
    FillFast(codes.data(), plan, &phases);
  }
  return phases;
}

} // namespace synthesis

void GenerateChirp(TARBWave &wave, double startHz, double endHz, double clockHz) {
  using namespace synthesis;
  const ChirpPlan plan = PlanChirp(startHz, endHz, clockHz);
  if (!FastPathApplies(plan)) return GenerateChirpReference(wave, startHz, endHz, clockHz);

  TARBWave result;
  uint16_t *codes = result.SetLength(plan.count);
  FillFast(codes, plan, nullptr);
  wave = result;
}
