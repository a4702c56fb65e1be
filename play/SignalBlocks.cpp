// Every loop here is branch-free over a block, so that it vectorises. The noise uses no
// fused multiply-add and no instruction that rounds differently from one build to
// another, so that a seed gives the same codes on every processor.
#include "SignalBlocks.h"

#include <CaptureFormat.h>
#include <InstructionSets.h>
#include <VectorMath.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace play {

namespace {

using vectors::Below;
using vectors::kRoundingShift;
using vectors::MultiplyAdd;
using vectors::Sine;

constexpr double kTwoPi = 6.283185307179586477;
constexpr uint64_t kOne = 0x3FF0000000000000ull;     // 1.0's bit pattern
constexpr uint64_t kTwo52 = 0x4330000000000000ull;   // 2^52's
constexpr uint64_t kRowsSeed = 0xD1B54A32D192ED03ull;  // pink rows' first values

// A uniform number in [0, 1), the top 52 bits of a mixed counter.
[[gnu::always_inline]] inline double Unit(uint64_t z) { return std::bit_cast<double>((z >> 12) | kOne) - 1.0; }

// ln u for u in [2^-52, 1], within 1e-10 of it: u = 2^k m with m in [sqrt(1/2), sqrt(2)),
// and ln m = 2 atanh((m - 1) / (m + 1)) by its series. The exponent is taken from the bit
// pattern with no arithmetic shift, which SSE2 and AVX2 lack for 64-bit lanes.
[[gnu::always_inline]] inline double LogOfUnit(double u) {
  constexpr uint64_t kOffset = kOne - 0x3FE6A09E667F3BCDull;  // from sqrt(1/2) up to 1
  const uint64_t bits = std::bit_cast<uint64_t>(u);
  const uint64_t biased = (bits + kOffset) >> 52;  // k + 1023
  const double m = std::bit_cast<double>(bits - (biased << 52) + kOne);
  const double k = std::bit_cast<double>(biased | kTwo52) - (0x1p52 + 1023);
  const double s = (m - 1) / (m + 1), z = s * s;
  const double z2 = z * z, z4 = z2 * z2;  // Estrin's scheme: a shorter chain than Horner's
  const double series = ((2 + z * (2.0 / 3)) + z2 * (2.0 / 5 + z * (2.0 / 7))) + z4 * (2.0 / 9 + z * (2.0 / 11));
  return k * 0.69314718055994530942 + s * series;
}

// cos and sin of 2 pi v for v in [0, 1), within 2e-9: v less a whole number q of
// quarter turns leaves f in [-1/8, 1/8], whose cosine and sine (Taylor series to x^10 and
// x^9) are turned by q quarter turns.
[[gnu::always_inline]] inline void TurnCosSin(double v, double &cosine, double &sine) {
  const double shifted = 4 * v + kRoundingShift;
  const uint64_t q = std::bit_cast<uint64_t>(shifted);  // its low two bits: the quarter
  const double x = kTwoPi * (v - 0.25 * (shifted - kRoundingShift)), z = x * x;
  const double c = 1 + z * (-1.0 / 2 + z * (1.0 / 24 + z * (-1.0 / 720 + z * (1.0 / 40320 + z * (-1.0 / 3628800)))));
  const double s = x * (1 + z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040 + z * (1.0 / 362880)))));
  // A quarter turn takes (c, s) to (-s, c).
  const uint64_t odd = (q & 1) * ~uint64_t{0};
  const uint64_t cBits = std::bit_cast<uint64_t>(c), sBits = std::bit_cast<uint64_t>(s);
  const uint64_t first = (cBits & ~odd) | (sBits & odd), second = (sBits & ~odd) | (cBits & odd);
  cosine = std::bit_cast<double>(first ^ (((q + 1) & 2) << 62));  // negative in quarters 1 and 2
  sine = std::bit_cast<double>(second ^ ((q & 2) << 62));         // in quarters 2 and 3
}

// Standard normal pairs first .. first + n - 1 of seed, by Box-Muller, each from one mixed
// counter (a 64-bit multiply is several instructions in SSE2 and AVX2): a radius from
// its top 40 bits (out to 7.4 standard deviations, which one value in 10^13 passes), an
// angle from its low 24 (a step of 4e-7 rad). In loops each short enough for the
// processor to overlap many of its steps' long chains; sines and cosines hold the
// uniform numbers between.
[[gnu::always_inline]] inline void Gaussians(uint64_t seed, uint64_t first, uint32_t n, double *cosines, double *sines) {
  constexpr uint64_t kAngleBits = (uint64_t{1} << 24) - 1;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t z = Mixed(seed, first + i);
    sines[i] = Unit(z & ~kAngleBits);
    cosines[i] = Unit(z << 40);
  }
  for (uint32_t i = 0; i < n; ++i) sines[i] = std::sqrt(-2 * LogOfUnit(1 - sines[i]));
  for (uint32_t i = 0; i < n; ++i) {
    double c, s;
    TurnCosSin(cosines[i], c, s);
    cosines[i] = sines[i] * c;
    sines[i] *= s;
  }
}

// A Gaussian value in whole units of 2^-32 (|x| < 9, so that 17 of them sum exactly).
[[gnu::always_inline]] inline int64_t Held(double x) {
  return std::bit_cast<int64_t>(x * 0x1p32 + kRoundingShift) - std::bit_cast<int64_t>(kRoundingShift);
}

// Adds a tone's weighted sine.
template <bool kFma>
[[gnu::always_inline]] inline void AddTone(const TonePhase &p, uint32_t n, double *__restrict values) {
  const double start = p.start, step = p.step, curve = p.curve, weight = p.weight;
  if (const double *__restrict growth = p.growth)
    for (uint32_t j = 0; j < n; ++j) values[j] = MultiplyAdd<kFma>(weight, Sine<kFma>(kTwoPi * MultiplyAdd<kFma>(step, growth[j], start)), values[j]);
  else
    for (int32_t j = 0; j < static_cast<int32_t>(n); ++j) {  // signed: SSE2 converts only those
      const double x = j;
      const double turns = MultiplyAdd<kFma>(x, MultiplyAdd<kFma>(x, curve, step), start);
      values[j] = MultiplyAdd<kFma>(weight, Sine<kFma>(kTwoPi * turns), values[j]);
    }
}

// A square wave: the amplitude while the phase's fraction of a turn is below a half,
// else its negative; marks the phases within the margin of an edge.
template <bool kFma>
[[gnu::always_inline]] inline void Square(const BlockWork &w, uint32_t n, double *values, int64_t *redo) {
  const TonePhase p = w.tones[0];
  for (int32_t j = 0; j < static_cast<int32_t>(n); ++j) {
    const double turns = MultiplyAdd<kFma>(static_cast<double>(j), p.step, p.start);
    const double within = turns - ((turns + kRoundingShift) - kRoundingShift);  // in [-1/2, 1/2]
    values[j] = std::copysign(w.constant, within);
    const double from = std::fabs(within);
    redo[j] = (Below<kFma>(w.edgeMargin, from) & Below<kFma>(from, 0.5 - w.edgeMargin)) ^ 1;
  }
}

// White noise: sample n is the cosine of pair n / 2 where n is even, its sine where odd.
[[gnu::always_inline]] inline void White(const BlockWork &w, uint32_t n, double *values) {
  double cosines[kSignalBlock / 2 + 1], sines[kSignalBlock / 2 + 1];
  const uint64_t firstPair = w.first / 2;
  Gaussians(w.noiseSeed, firstPair, static_cast<uint32_t>((w.first + n - 1) / 2 - firstPair + 1), cosines, sines);
  const uint32_t odd = w.first % 2, whole = (n - odd) / 2;
  const double scale = w.noiseScale;
  if (odd) values[0] = scale * sines[0];
  for (uint32_t i = 0; i < whole; ++i) {
    values[odd + 2 * i] = scale * cosines[odd + i];
    values[odd + 2 * i + 1] = scale * sines[odd + i];
  }
  if ((n - odd) % 2) values[n - 1] = scale * cosines[odd + whole];
}

// Pink noise: 16 rows of Gaussian values, row r (from 0) drawn anew at every sample n
// with r trailing zeros (every 2^(r+1) samples, staggered), and a white value; their sum
// has equal power in every octave. Pair n gives sample n's white value and its row's new
// one; the rows' first values come from a seed of their own.
[[gnu::always_inline]] inline void Pink(const BlockWork &w, uint32_t n, double *values) {
  double cosines[kSignalBlock], sines[kSignalBlock];
  int64_t white[kSignalBlock], drawn[kSignalBlock];
  Gaussians(w.noiseSeed, w.first, n, cosines, sines);
  for (uint32_t j = 0; j < n; ++j) {
    white[j] = Held(cosines[j]);
    drawn[j] = Held(sines[j]);
  }
  PinkRows &pink = *w.pink;
  int64_t rows[PinkRows::kRows], sum = pink.sum;  // here, apart from any array written below
  uint32_t j = 0;
  if (w.first == 0) {
    double first[PinkRows::kRows / 2], second[PinkRows::kRows / 2];
    Gaussians(w.noiseSeed ^ kRowsSeed, 0, PinkRows::kRows / 2, first, second);
    sum = 0;
    for (int r = 0; r < PinkRows::kRows; ++r) sum += rows[r] = Held(r % 2 ? second[r / 2] : first[r / 2]);
    white[0] += sum;
    j = 1;
  } else {
    std::copy_n(pink.rows, PinkRows::kRows, rows);
  }
  for (; j < n; ++j) {
    const int row = std::countr_zero(w.first + j);
    if (row < PinkRows::kRows) {
      sum += drawn[j] - rows[row];
      rows[row] = drawn[j];
    }
    white[j] += sum;
  }
  std::copy_n(rows, PinkRows::kRows, pink.rows);
  pink.sum = sum;
  const double scale = w.noiseScale * 0x1p-32;
  for (uint32_t i = 0; i < n; ++i)  // |sum| < 2^40: through the shift, exactly
    values[i] = scale * (std::bit_cast<double>(white[i] + std::bit_cast<int64_t>(kRoundingShift)) - kRoundingShift);
}

// Triangular dither of +-1 LSB: the sum of two uniform numbers, less 1.
[[gnu::always_inline]] inline void Dither(uint64_t seed, uint64_t first, uint32_t n, double *values) {
  for (uint32_t j = 0; j < n; ++j) {
    const uint64_t at = first + j;
    values[j] += (Unit(Mixed(seed, 2 * at)) + Unit(Mixed(seed, 2 * at + 1))) - 1;
  }
}

// Codes: values rounded half to even and clipped to 16 bits; marks (adding to the marks
// already there) those within margin of a tie.
template <bool kFma>
[[gnu::always_inline]] inline bool Codes(const double *values, double margin, uint32_t n, uint16_t *codes, int64_t *redo) {
  const double limit = 0.5 - margin;
  int64_t any = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const double v = values[j];  // well within 32 bits
    const double rounded = (v + kRoundingShift) - kRoundingShift;
    const int32_t code = static_cast<int32_t>(rounded) + capture::kZeroSampleCode;
    codes[j] = static_cast<uint16_t>(std::min(std::max(code, 0), 65535));
    redo[j] |= Below<kFma>(std::fabs(v - rounded), limit) ^ 1;
    any |= redo[j];
  }
  return any != 0;
}

template <bool kFma>
[[gnu::always_inline]] inline bool Fill(const BlockWork &w, uint32_t n, uint16_t *codes, int64_t *redo) {
  double values[kSignalBlock];
  std::fill_n(redo, n, 0);
  switch (w.values) {
  case BlockWork::Values::kTones:
    std::fill_n(values, n, 0.0);
    for (int t = 0; t < w.toneCount; ++t) AddTone<kFma>(w.tones[t], n, values);
    break;
  case BlockWork::Values::kSquare: Square<kFma>(w, n, values, redo); break;
  case BlockWork::Values::kConstant: std::fill_n(values, n, w.constant); break;
  case BlockWork::Values::kWhite: White(w, n, values); break;
  case BlockWork::Values::kPink: Pink(w, n, values); break;
  }
  if (w.dither) Dither(w.ditherSeed, w.first, n, values);
  return Codes<kFma>(values, w.tieMargin, n, codes, redo);
}

bool FillBaseline(const BlockWork &w, uint32_t n, uint16_t *codes, int64_t *redo) { return Fill<false>(w, n, codes, redo); }
[[gnu::target("avx2,fma")]] bool FillAvx2(const BlockWork &w, uint32_t n, uint16_t *codes, int64_t *redo) {
  return Fill<true>(w, n, codes, redo);
}
[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw,fma,prefer-vector-width=512")]] bool FillAvx512(const BlockWork &w, uint32_t n,
                                                                                                 uint16_t *codes, int64_t *redo) {
  return Fill<true>(w, n, codes, redo);
}

} // namespace

bool FillBlock(const BlockWork &work, uint32_t n, uint16_t *codes, int64_t *redo) {
  static const auto fill = vectors::Choose(&FillAvx512, &FillAvx2, &FillBaseline);
  return fill(work, n, codes, redo);
}

} // namespace play
