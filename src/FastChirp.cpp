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
// A chirp is done in blocks: times and phase steps (independent, vectorised), the
// running phase (sequential), then the codes (independent, vectorised). The vectorised
// loops are built three times, for baseline x86-64, for AVX2 with FMA and for AVX-512,
// and the widest that the processor runs is chosen at run time. With FMA, exact
// products and remainders come from fused multiply-adds; without, from Veltkamp splits.
// The envelope comes from tables made once per chirp.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "Synthesis.h"
#include "SynthesisDetail.h"

namespace synthesis {
namespace {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kMaxFastCount = 1u << 26;  // keeps i / N residuals exact below
constexpr double kMaxFastStep = 0x1p900;      // keeps the error terms from overflowing
constexpr double kSplitter = 0x1p27 + 1;      // Veltkamp: a double into two 26-bit halves
constexpr double kTieMargin = 0x1p-26;        // far above the error of the fast value
constexpr double kMaxReducedPhase = 8.0e5;    // |k| < 2^18 keeps k * pi parts exact
constexpr double kRoundingShift = 0x1.8p52;   // adding it rounds to an integer
constexpr double kTwoPiDouble = static_cast<double>(kTwoPi);
// pi in three parts; the first two have 33 significant bits.
constexpr double kPi1 = 2 * 1.57079632673412561417e+00;
constexpr double kPi2 = 2 * 6.07710050630396597660e-11;
constexpr double kPi3 = 2 * 2.02226624879595063154e-21;
constexpr double kOneOverPi = 3.18309886183790671538e-01;
constexpr double kHalfPiDouble = static_cast<double>(kTwoPi / 4);

std::atomic<int> instructionSet{-1};  // -1: the widest available

inline double Ulp(double x) {  // for a normal x: the spacing of doubles at its exponent
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & 0x7FF0000000000000u) * 0x1p-52;
}

inline bool IsPowerOfTwo(double x) { return (std::bit_cast<uint64_t>(x) & 0x000FFFFFFFFFFFFFu) == 0; }

// A double y = fl(v) with v = y + error is what the 80-bit route gives when v lies
// farther than slack from halfway to the next double.
// Written with & and | rather than && and ||, so that the loops using it have no branches.
inline bool SafelyRounded(double y, double error, double slack) {
  return (error == 0) | ((std::fabs(error) < 0.5 * Ulp(y) - slack) & !IsPowerOfTwo(y));
}

// sin x for |x| < kMaxReducedPhase, to a few units in the last place: x less a whole
// number k of half turns leaves r with |r| <= pi/2 and sin x = (-1)^k sin r, and sin r
// is its Taylor series to r^19 (the first term left out is below 3e-16).
[[gnu::always_inline]] inline double Sine(double x) {
  const double shifted = x * kOneOverPi + kRoundingShift;
  const double k = shifted - kRoundingShift;
  const double r = ((x - k * kPi1) - k * kPi2) - k * kPi3;
  const double z = r * r;
  const double p =
      -1.0 / 6 +
      z * (1.0 / 120 +
           z * (-1.0 / 5040 +
                z * (1.0 / 362880 +
                     z * (-1.0 / 39916800 +
                          z * (1.0 / 6227020800 +
                               z * (-1.0 / 1307674368000 +
                                    z * (1.0 / 355687428096000 + z * (-1.0 / 121645100408832000))))))));
  const double s = r + r * z * p;
  // k's parity is the lowest bit of shifted: it goes to the sign, with no branch.
  return std::bit_cast<double>(std::bit_cast<uint64_t>(s) ^ (std::bit_cast<uint64_t>(shifted) << 63));
}

struct Block {
  double t[kBlock];
  double increment[kBlock];
  double phase[kBlock];
  double sumError[kBlock];
  int64_t redo[kBlock];  // as wide as a double, so that the loops vectorise evenly
};

// How near halfway a block's times and increments may round: when all its times share
// one binary exponent, and all its increments another, the spacing of doubles and the
// slack of the 80-bit route are the same for the whole block, and are worked out once.
struct Limits {
  double time = 0, increment = 0;  // the largest error that still rounds safely
};

// The limits of the block of n samples from first on, if it is such a block. Its ends are
// widened by far more than a rounding, so that every sample lies between them.
std::optional<Limits> BlockLimits(uint32_t first, uint32_t n, uint32_t count, double sweepStep, double baseStep) {
  constexpr double kWider = 0x1p-40;
  const double t0 = static_cast<double>(first) / count, t1 = static_cast<double>(first + n - 1) / count;
  const double tLow = t0 * (1 - kWider), tHigh = t1 * (1 + kWider);
  const double i0 = t0 * sweepStep + baseStep, i1 = t1 * sweepStep + baseStep;  // the steps are linear in t
  const double iLow = std::min(std::fabs(i0), std::fabs(i1)) * (1 - kWider);
  const double iHigh = std::max(std::fabs(i0), std::fabs(i1)) * (1 + kWider);
  if (!(tLow > 0x1p-900) || Ulp(tLow) != Ulp(tHigh) || !(i0 * i1 > 0) || !(iLow > 0x1p-900) || Ulp(iLow) != Ulp(iHigh))
    return std::nullopt;
  const double product = std::max(std::fabs(t0 * sweepStep), std::fabs(t1 * sweepStep)) * (1 + kWider);
  return Limits{Ulp(tLow) * (0.5 - 0x1p-11), 0.5 * Ulp(iLow) - (product + iHigh) * 0x1p-63};
}

// Times and phase steps of samples first .. first + n - 1; marks those to redo in 80 bits,
// and says whether there are any. With kUniform, the block's limits stand for the
// per-sample ones.
template <bool kFma, bool kUniform>
[[gnu::always_inline]] inline bool TimesAndSteps(Block &b, uint32_t first, uint32_t n, uint32_t count,
                                                 double sweepStep, double baseStep, Limits limits) {
  const double total = count;
  const double inverseTotal = 1.0 / total;
  const double sweepSplit = kSplitter * sweepStep;
  const double sweepHigh = sweepSplit - (sweepSplit - sweepStep);
  const double sweepLow = sweepStep - sweepHigh;
  int64_t any = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const double i = static_cast<double>(first) + j;
    double t, product, residual, productError;  // exact: i - t * N, and t * sweepStep - product
    if constexpr (kFma) {
      // i / N by its reciprocal and one correction: near enough that the residual is
      // exact, and the residual's check catches a t that is not i / N rounded.
      const double guess = i * inverseTotal;
      t = std::fma(std::fma(-guess, total, i), inverseTotal, guess);
      product = t * sweepStep;
      residual = std::fma(-t, total, i);
      productError = std::fma(t, sweepStep, -product);
    } else {
      t = i / total;
      product = t * sweepStep;
      const double tSplit = kSplitter * t;
      const double tHigh = tSplit - (tSplit - t);
      const double tLow = t - tHigh;
      residual = (i - tHigh * total) - tLow * total;
      productError = ((tHigh * sweepHigh - product) + tHigh * sweepLow + tLow * sweepHigh) + tLow * sweepLow;
    }
    bool tOk;
    if constexpr (kUniform)
      tOk = (residual == 0) | (std::fabs(residual * inverseTotal) < limits.time);
    else
      tOk = SafelyRounded(t, residual * inverseTotal, Ulp(t) * 0x1p-11);

    const double sum = product + baseStep;
    const double virtualBase = sum - product;
    const double sumError = (product - (sum - virtualBase)) + (baseStep - virtualBase);
    const double error = productError + sumError;
    const double increment = sum + error;
    const double remainder = (sum - increment) + error;
    bool incrementOk;
    if constexpr (kUniform) {
      incrementOk = (remainder == 0) | (std::fabs(remainder) < limits.increment);
    } else {
      // The 80-bit route rounds the product and the sum to 64 bits before the double.
      const double slack = (std::fabs(product) + std::fabs(increment)) * 0x1p-63;
      incrementOk = (std::fabs(increment) > 0x1p-960) & SafelyRounded(increment, remainder, slack);
    }

    b.t[j] = t;
    b.increment[j] = increment;
    b.redo[j] = !(tOk & incrementOk);
    any |= b.redo[j];
  }
  return any != 0;
}

// 16383.5 (1 - cos(2 pi i / N)), the envelope scaled to code units, for every sample
// index i of a chirp of N samples: by angle addition of a coarse step (one per block)
// and a fine one. Off from the definition's envelope (which takes cos of the rounded
// time) by far less than the codes' tie margin.
class Envelope {
public:
  explicit Envelope(uint32_t count) {
    const uint32_t coarse = count / kBlock + 1;
    fineCos_.resize(kBlock);
    fineSin_.resize(kBlock);
    coarseCos_.resize(coarse);
    coarseSin_.resize(coarse);
    const long double turn = count ? kTwoPi / count : 0;
    for (uint32_t k = 0; k < kBlock; ++k) Angle(turn * k, fineCos_[k], fineSin_[k]);
    for (uint32_t m = 0; m < coarse; ++m) Angle(turn * (static_cast<long double>(m) * kBlock), coarseCos_[m], coarseSin_[m]);
  }
  // The block from sample first on, which is a multiple of kBlock.
  const double *FineCos() const { return fineCos_.data(); }
  const double *FineSin() const { return fineSin_.data(); }
  double CoarseCos(uint32_t first) const { return coarseCos_[first / kBlock]; }
  double CoarseSin(uint32_t first) const { return coarseSin_[first / kBlock]; }

private:
  // Angles of up to a few turns: cos x = sin(x + pi/2) to far better than the codes need.
  static void Angle(long double x, double &cosine, double &sine) {
    cosine = Sine(static_cast<double>(x) + kHalfPiDouble);
    sine = Sine(static_cast<double>(x));
  }
  std::vector<double> fineCos_, fineSin_, coarseCos_, coarseSin_;
};

// Codes from the phases, for the block from sample first on; marks those to redo in 80
// bits, and says whether there are any.
template <bool kFma>
[[gnu::always_inline]] inline bool Codes(Block &b, const Envelope &envelope, uint32_t first, uint16_t *codes,
                                         uint32_t n) {
  const double coarseCos = 16383.5 * envelope.CoarseCos(first), coarseSin = 16383.5 * envelope.CoarseSin(first);
  const double *fineCos = envelope.FineCos(), *fineSin = envelope.FineSin();
  int64_t any = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const double phase = b.phase[j];
    double scaled, value;  // the envelope in code units, and the code before rounding
    if constexpr (kFma) {
      scaled = 16383.5 - std::fma(coarseCos, fineCos[j], -coarseSin * fineSin[j]);
      value = std::fma(Sine(phase), scaled, double{kChirpCentreCode});
    } else {
      scaled = 16383.5 - (coarseCos * fineCos[j] - coarseSin * fineSin[j]);
      value = Sine(phase) * scaled + double{kChirpCentreCode};
    }
    // Adding 1.5 * 2^52 rounds to an integer, which the low bits then hold.
    const double shifted = value + kRoundingShift;
    const double rounded = shifted - kRoundingShift;
    const bool ok = (std::fabs(std::fabs(value - rounded) - 0.5) > kTieMargin) & (std::fabs(phase) < kMaxReducedPhase);
    codes[j] = static_cast<uint16_t>(std::bit_cast<uint64_t>(shifted));
    b.redo[j] = !ok;
    any |= b.redo[j];
  }
  return any != 0;
}

// The running phase from sample `from` on, in order, with each sum's rounding error.
[[gnu::always_inline]] inline void RunningSum(Block &b, uint32_t from, uint32_t n, double phase) {
  for (uint32_t j = from; j < n; ++j) {
    const double increment = b.increment[j];
    const double sum = phase + increment;
    const double virtualPhase = sum - increment;
    b.sumError[j] = (phase - virtualPhase) + (increment - (sum - virtualPhase));
    b.phase[j] = phase = sum;
  }
}

// Marks the sums from `from` on whose 80-bit rounding could differ.
[[gnu::always_inline]] inline void CheckSums(Block &b, uint32_t from, uint32_t n) {
  for (uint32_t j = from; j < n; ++j)
    b.redo[j] = !SafelyRounded(b.phase[j], b.sumError[j], Ulp(b.phase[j]) * 0x1p-11);
}

// Inclusive prefix sums of units[from, to) after carry, into sums; the last one. Wide,
// pairs of vectors are summed apart from the carry, so that one addition per 8 samples
// waits on the one before (on baseline x86-64 the shuffles cost more than that saves);
// low and high keep the least and the greatest sum.
template <bool kWide>
[[gnu::always_inline]] inline double PrefixSums(const double *units, double *sums, uint32_t from, uint32_t to,
                                                double carry, double &low, double &high) {
  using V4 = double __attribute__((vector_size(32)));
  using Mask = int64_t __attribute__((vector_size(32)));
  const V4 zero{};
  const Mask shiftOne{4, 0, 1, 2}, shiftTwo{4, 4, 0, 1}, lastOne{3, 3, 3, 3};
  V4 lowest = zero + low, highest = zero + high;
  uint32_t j = from;
  for (; kWide && j + 8 <= to; j += 8) {
    V4 a, b;
    std::memcpy(&a, units + j, sizeof a);
    std::memcpy(&b, units + j + 4, sizeof b);
    a += __builtin_shuffle(a, zero, shiftOne);
    b += __builtin_shuffle(b, zero, shiftOne);
    a += __builtin_shuffle(a, zero, shiftTwo);
    b += __builtin_shuffle(b, zero, shiftTwo);
    b += __builtin_shuffle(a, lastOne);
    a += carry;
    b += carry;
    carry = b[3];
    lowest = a < lowest ? a : lowest;
    highest = b > highest ? b : highest;
    lowest = b < lowest ? b : lowest;
    highest = a > highest ? a : highest;
    std::memcpy(sums + j, &a, sizeof a);
    std::memcpy(sums + j + 4, &b, sizeof b);
  }
  for (int k = 0; k < 4; ++k) {
    low = std::min(low, lowest[k]);
    high = std::max(high, highest[k]);
  }
  for (; j < to; ++j) {
    sums[j] = carry += units[j];
    low = std::min(low, carry);
    high = std::max(high, carry);
  }
  return carry;
}

// The phases of a block that starts after `phase`, when they all keep its binary
// exponent: then each sum rounds to a whole number of units in the last place of
// `phase`, the rounding of the increment in those units, and the phases follow as exact
// integer prefix sums (done in doubles, which hold integers below 2^53 exactly). The
// 80-bit route rounds twice, to 64 bits and then to 53, which differs from rounding
// once only for an increment within 2^-12 units of halfway: such a sum is done in 80
// bits, and the prefix sums go on from it. False when a phase leaves the exponent.
template <bool kWide>
[[gnu::always_inline]] inline bool PhasesAsIntegers(Block &b, uint32_t n, double phase) {
  if (!(phase >= 0x1p-900 && phase < 0x1p900)) return false;
  const double unit = Ulp(phase), perUnit = 1 / unit;  // powers of two: scaling is exact
  double *units = b.sumError;                           // the rounded increments
  int64_t anyDoubtful = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const double x = b.increment[j] * perUnit;
    const double rounded = (x + kRoundingShift) - kRoundingShift;
    units[j] = rounded;
    // (A step of 2^47 units or more leaves the exponent within a few steps anyway;
    // below it, sums of 8 steps stay exact.)
    b.redo[j] = (std::fabs(x - rounded) >= 0.5 - 0x1p-12) | !(std::fabs(x) < 0x1p47);
    anyDoubtful |= b.redo[j];
  }
  double carry = phase * perUnit;  // an integer in [2^52, 2^53)
  double low = 0x1p53, high = 0;
  for (uint32_t from = 0; from < n;) {
    uint32_t doubtful = n;
    if (anyDoubtful)
      for (doubtful = from; doubtful < n && !b.redo[doubtful]; ++doubtful) {
      }
    carry = PrefixSums<kWide>(units, b.phase, from, doubtful, carry, low, high);
    if (doubtful == n) break;
    b.phase[doubtful] = carry = Advance(carry * unit, b.increment[doubtful]) * perUnit;
    low = std::min(low, carry);
    high = std::max(high, carry);
    from = doubtful + 1;
  }
  // Strictly inside the binade: a sum right at its lower edge could have come from below.
  if (!(low > 0x1p52 && high < 0x1p53)) return false;
  for (uint32_t j = 0; j < n; ++j) b.phase[j] *= unit;
  return true;
}

// The phases of a block that starts after `phase`; a sum that must be redone in 80 bits
// changes every phase after it, so the running sum starts again from there.
template <bool kWide>
[[gnu::always_inline]] inline double Phases(Block &b, uint32_t n, double phase) {
  if (PhasesAsIntegers<kWide>(b, n, phase)) return n ? b.phase[n - 1] : phase;
  for (uint32_t from = 0; from < n;) {
    RunningSum(b, from, n, phase);
    CheckSums(b, from, n);
    uint32_t j = from;
    while (j < n && !b.redo[j]) ++j;
    if (j == n) break;
    b.phase[j] = Advance(j == from ? phase : b.phase[j - 1], b.increment[j]);
    phase = b.phase[j];
    from = j + 1;
  }
  return n ? b.phase[n - 1] : phase;
}

// Every code of the chirp, block by block; steps, when given, receives the stored doubles.
template <bool kFma>
[[gnu::always_inline]] inline void Fill(uint16_t *codes, const ChirpPlan &plan, ChirpSteps *steps) {
  Block block;
  const Envelope envelope(plan.count);
  double phase = 0;
  for (uint32_t first = 0; first < plan.count; first += kBlock) {
    const uint32_t n = std::min(kBlock, plan.count - first);
    const std::optional<Limits> limits = BlockLimits(first, n, plan.count, plan.sweepStep, plan.baseStep);
    const bool anyToRedo =
        limits ? TimesAndSteps<kFma, true>(block, first, n, plan.count, plan.sweepStep, plan.baseStep, *limits)
               : TimesAndSteps<kFma, false>(block, first, n, plan.count, plan.sweepStep, plan.baseStep, {});
    if (anyToRedo)
      for (uint32_t j = 0; j < n; ++j)
        if (block.redo[j]) {
          block.t[j] = SampleTime(first + j, plan.count);
          block.increment[j] = Increment(block.t[j], plan.sweepStep, plan.baseStep);
        }
    phase = Phases<kFma>(block, n, phase);
    CheckPhase(phase);
    if (steps) {
      steps->t.insert(steps->t.end(), block.t, block.t + n);
      steps->increment.insert(steps->increment.end(), block.increment, block.increment + n);
      steps->phase.insert(steps->phase.end(), block.phase, block.phase + n);
    }
    if (Codes<kFma>(block, envelope, first, codes + first, n))
      for (uint32_t j = 0; j < n; ++j)
        if (block.redo[j]) codes[first + j] = Code(block.phase[j], block.t[j]);
  }
}

void FillBaseline(uint16_t *codes, const ChirpPlan &plan, ChirpSteps *steps) { Fill<false>(codes, plan, steps); }
[[gnu::target("avx2,fma")]] void FillAvx2(uint16_t *codes, const ChirpPlan &plan, ChirpSteps *steps) {
  Fill<true>(codes, plan, steps);
}
[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw,fma,prefer-vector-width=512")]] void FillAvx512(
    uint16_t *codes, const ChirpPlan &plan, ChirpSteps *steps) {
  Fill<true>(codes, plan, steps);
}

bool Runs(InstructionSet set) {
  switch (set) {
  case InstructionSet::kAvx512:
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("fma");
  case InstructionSet::kAvx2:
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  default:
    return true;
  }
}

void FillFast(uint16_t *codes, const ChirpPlan &plan, ChirpSteps *steps) {
  const int chosen = instructionSet.load();
  const InstructionSet set = chosen >= 0 ? static_cast<InstructionSet>(chosen) : AvailableInstructionSets().back();
  switch (set) {
  case InstructionSet::kAvx512:
    return FillAvx512(codes, plan, steps);
  case InstructionSet::kAvx2:
    return FillAvx2(codes, plan, steps);
  default:
    return FillBaseline(codes, plan, steps);
  }
}

bool FastPathApplies(const ChirpPlan &plan) {
  return plan.count < kMaxFastCount && std::fabs(plan.baseStep) < kMaxFastStep &&
         std::fabs(plan.sweepStep) < kMaxFastStep;
}

} // namespace

std::vector<InstructionSet> AvailableInstructionSets() {
  std::vector<InstructionSet> sets;
  for (const InstructionSet set : {InstructionSet::kBaseline, InstructionSet::kAvx2, InstructionSet::kAvx512})
    if (Runs(set)) sets.push_back(set);
  return sets;
}

const char *Name(InstructionSet set) {
  switch (set) {
  case InstructionSet::kAvx512:
    return "AVX512";
  case InstructionSet::kAvx2:
    return "AVX2";
  default:
    return "Baseline";
  }
}

void UseInstructionSet(InstructionSet set) { instructionSet.store(static_cast<int>(set)); }

ChirpSteps FastChirpSteps(double startHz, double endHz, double clockHz) {
  const ChirpPlan plan = PlanChirp(startHz, endHz, clockHz);
  ChirpSteps steps;
  if (FastPathApplies(plan)) {
    std::vector<uint16_t> codes(plan.count);
    FillFast(codes.data(), plan, &steps);
  }
  return steps;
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
