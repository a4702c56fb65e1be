#include "Pyramid.h"

#include <CaptureFormat.h>

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include <InstructionSets.h>

namespace scope {

namespace {

template <typename T> constexpr Extremes<T> kNoExtremes{std::numeric_limits<T>::max(), std::numeric_limits<T>::lowest()};

// Integers as wide as the vectors go, which the compiler does for integers only: floats
// are compared as integers that sort as they do (the magnitude's bits turned over for a
// negative one). The values stored are never NaN (see SampleFile).
template <typename T> [[gnu::always_inline]] inline Extremes<T> ExtremesLoop(const T *values, std::size_t count) {
  if constexpr (std::is_integral_v<T>) {
    T low = kNoExtremes<T>.low, high = kNoExtremes<T>.high;
    for (std::size_t i = 0; i < count; ++i) {  // vectorised
      low = std::min(low, values[i]);
      high = std::max(high, values[i]);
    }
    return {low, high};
  } else {
    using Key = std::conditional_t<sizeof(T) == 4, int32_t, int64_t>;
    constexpr Key kMagnitude = std::numeric_limits<Key>::max();
    constexpr int kSign = 8 * sizeof(T) - 1;
    const auto key = [](Key bits) { return bits ^ ((bits >> kSign) & kMagnitude); };  // its own inverse
    Key low = std::numeric_limits<Key>::max(), high = std::numeric_limits<Key>::min();
    for (std::size_t i = 0; i < count; ++i) {  // vectorised
      const Key k = key(std::bit_cast<Key>(values[i]));
      low = std::min(low, k);
      high = std::max(high, k);
    }
    if (low > high) return kNoExtremes<T>;
    return {std::bit_cast<T>(key(low)), std::bit_cast<T>(key(high))};
  }
}

// The sums of count values' samples (value - zero): exact in integers where they fit;
// doubles in eight independent sums, which the compiler keeps in vectors (one running
// sum would wait on each addition).
template <typename T> [[gnu::always_inline]] inline Sums SumsLoop(const T *values, std::size_t count, double zero) {
  if constexpr (std::is_same_v<T, int16_t>) {  // the samples themselves
    int64_t sum = 0, squares = 0;
    for (std::size_t i = 0; i < count; ++i) {  // vectorised
      const int32_t sample = values[i];
      sum += sample;
      squares += int64_t{sample} * sample;
    }
    return {static_cast<double>(sum), static_cast<double>(squares)};
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    // 24-bit squares (2^46) of a sum block (2^13) fit 64 bits; 32-bit ones do not.
    if (zero <= 0x1p23) {
      const auto middle = static_cast<int32_t>(zero);
      int64_t sum = 0, squares = 0;
      for (std::size_t i = 0; i < count; ++i) {  // vectorised
        const int32_t sample = static_cast<int32_t>(values[i]) - middle;
        sum += sample;
        squares += int64_t{sample} * sample;
      }
      return {static_cast<double>(sum), static_cast<double>(squares)};
    }
  }
  constexpr std::size_t kLanes = 8;
  double sum[kLanes] = {}, squares[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes)
    for (std::size_t k = 0; k < kLanes; ++k) {
      const double sample = static_cast<double>(values[i + k]) - zero;
      sum[k] += sample;
      squares[k] += sample * sample;
    }
  for (; i < count; ++i) {
    const double sample = static_cast<double>(values[i]) - zero;
    sum[0] += sample;
    squares[0] += sample * sample;
  }
  Sums s;
  for (std::size_t k = 0; k < kLanes; ++k) s.Merge({sum[k], squares[k]});
  return s;
}

// Built for the widest vectors the processor has.
template <typename T> Extremes<T> ExtremesBaseline(const T *v, std::size_t n) { return ExtremesLoop(v, n); }
template <typename T> [[gnu::target("avx2")]] Extremes<T> ExtremesAvx2(const T *v, std::size_t n) { return ExtremesLoop(v, n); }
template <typename T> [[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] Extremes<T> ExtremesAvx512(const T *v, std::size_t n) {
  return ExtremesLoop(v, n);
}
template <typename T> Sums SumsBaseline(const T *v, std::size_t n, double zero) { return SumsLoop(v, n, zero); }
template <typename T> [[gnu::target("avx2")]] Sums SumsAvx2(const T *v, std::size_t n, double zero) { return SumsLoop(v, n, zero); }
template <typename T> [[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] Sums SumsAvx512(const T *v, std::size_t n, double zero) {
  return SumsLoop(v, n, zero);
}

template <typename T> Extremes<T> ExtremesOf(const T *values, std::size_t count) {
  static const auto chosen = vectors::Choose(ExtremesAvx512<T>, ExtremesAvx2<T>, ExtremesBaseline<T>);
  return chosen(values, count);
}

// 16-bit samples with AVX2's multiply-add of pairs: a pair of squares is at most 2^31,
// which an unsigned 32-bit lane holds, widened to 64 bits before it is added up; the
// pairs' sums stay within 32 bits for the 32768 samples of a step.
[[gnu::target("avx2")]] Sums SumsAvx2Samples(const int16_t *samples, std::size_t count, double) {
  const __m256i ones = _mm256_set1_epi16(1), none = _mm256_setzero_si256();
  int64_t sum = 0, squares = 0;
  std::size_t i = 0;
  for (std::size_t stepEnd; i + 16 <= count; i = stepEnd) {
    stepEnd = std::min(count - count % 16, i + 32768);
    __m256i sums = none, squares64 = none;
    for (; i < stepEnd; i += 16) {
      __m256i s;
      std::memcpy(&s, samples + i, sizeof s);
      sums = _mm256_add_epi32(sums, _mm256_madd_epi16(s, ones));
      const __m256i pairs = _mm256_madd_epi16(s, s);
      squares64 = _mm256_add_epi64(squares64, _mm256_add_epi64(_mm256_unpacklo_epi32(pairs, none), _mm256_unpackhi_epi32(pairs, none)));
    }
    int32_t lanes[8];
    int64_t wide[4];
    std::memcpy(lanes, &sums, sizeof lanes);
    std::memcpy(wide, &squares64, sizeof wide);
    for (const int32_t lane : lanes) sum += lane;
    for (const int64_t lane : wide) squares += lane;
  }
  for (; i < count; ++i) {
    const int32_t sample = samples[i];
    sum += sample;
    squares += int64_t{sample} * sample;
  }
  return {static_cast<double>(sum), static_cast<double>(squares)};
}

// The same in 512-bit vectors, twice the samples a step.
[[gnu::target("avx512f,avx512bw")]] Sums SumsAvx512Samples(const int16_t *samples, std::size_t count, double) {
  const __m512i ones = _mm512_set1_epi16(1), none = _mm512_setzero_si512();
  int64_t sum = 0, squares = 0;
  std::size_t i = 0;
  for (std::size_t stepEnd; i + 32 <= count; i = stepEnd) {
    stepEnd = std::min(count - count % 32, i + 32768);
    __m512i sums = none, squares64 = none;
    for (; i < stepEnd; i += 32) {
      __m512i s;
      std::memcpy(&s, samples + i, sizeof s);
      sums = _mm512_add_epi32(sums, _mm512_madd_epi16(s, ones));
      const __m512i pairs = _mm512_madd_epi16(s, s);
      // The masked unpacks: GCC 12 warns of the plain ones' undefined source.
      const __m512i low = _mm512_maskz_unpacklo_epi32(0xFFFF, pairs, none), high = _mm512_maskz_unpackhi_epi32(0xFFFF, pairs, none);
      squares64 = _mm512_add_epi64(squares64, _mm512_add_epi64(low, high));
    }
    int32_t lanes[16];
    int64_t wide[8];
    std::memcpy(lanes, &sums, sizeof lanes);
    std::memcpy(wide, &squares64, sizeof wide);
    for (const int32_t lane : lanes) sum += lane;
    for (const int64_t lane : wide) squares += lane;
  }
  // The rest, fewer than a vector's: as AVX2 takes them.
  const Sums rest = SumsAvx2Samples(samples + i, count - i, 0);
  return {static_cast<double>(sum) + rest.sum, static_cast<double>(squares) + rest.squares};
}

template <typename T> Sums SumsOf(const T *values, std::size_t count, double zero) {
  if constexpr (std::is_same_v<T, int16_t>) {
    static const auto chosen = vectors::Choose(SumsAvx512Samples, SumsAvx2Samples, SumsBaseline<T>);
    return chosen(values, count, zero);
  }
  static const auto chosen = vectors::Choose(SumsAvx512<T>, SumsAvx2<T>, SumsBaseline<T>);
  return chosen(values, count, zero);
}

// The extremes as values: 16-bit samples as codes.
template <typename T> Range AsRange(const Extremes<T> &e, const Sums &s = {}) {
  if (e.low > e.high) return {};
  const double zero = std::is_same_v<T, int16_t> ? capture::kZeroSampleCode : 0;
  return {static_cast<double>(e.low) + zero, static_cast<double>(e.high) + zero, s.sum, s.squares};
}

// An empty summary, to merge others into.
template <typename E> E Nothing() {
  if constexpr (std::is_same_v<E, Sums>) return {};
  else return kNoExtremes<decltype(E::low)>;
}

} // namespace

Range RangeOf(const double *values, std::size_t count, double zero) {
  return AsRange(ExtremesOf(values, count), SumsOf(values, count, zero));
}

template <typename E> void Tiers<E>::RebuildFrom(std::size_t block) {
  for (std::size_t level = 0; levels_[level].size() > 1; ++level, block /= 2) {
    if (levels_.size() == level + 1) levels_.emplace_back();
    const auto &below = levels_[level];
    auto &above = levels_[level + 1];
    above.resize((below.size() + 1) / 2);
    for (std::size_t j = block / 2; j < above.size(); ++j) {
      E e = below[2 * j];
      if (2 * j + 1 < below.size()) e.Merge(below[2 * j + 1]);
      above[j] = e;
    }
  }
}

template <typename E> void Tiers<E>::Grow(std::size_t blocks) { levels_[0].resize(blocks); }

template <typename E> void Tiers<E>::Reserve(std::size_t blocks) {
  for (std::size_t level = 0; blocks > 1; ++level, blocks = (blocks + 1) / 2) {
    if (levels_.size() == level) levels_.emplace_back();
    levels_[level].reserve(blocks);
  }
}

template <typename E> E Tiers<E>::OfBlocks(int64_t firstBlock, int64_t endBlock) const {
  E e = Nothing<E>();
  // Up the levels, taking the odd blocks at either edge.
  auto first = static_cast<std::size_t>(std::max<int64_t>(firstBlock, 0));
  auto end = static_cast<std::size_t>(std::max<int64_t>(endBlock, 0));
  for (std::size_t level = 0; first < end && level < levels_.size(); ++level, first /= 2, end /= 2) {
    const auto &blocks = levels_[level];
    end = std::min(end, blocks.size());
    if (first & 1) e.Merge(blocks[first++]);
    if (first < end && (end & 1)) e.Merge(blocks[--end]);
    if (first >= end) break;
    if (level + 1 == levels_.size())
      for (std::size_t b = first; b < end; ++b) e.Merge(blocks[b]);
  }
  return e;
}

template <typename E> E Tiers<E>::Around(int64_t first, int64_t end, int64_t blockSize) const {
  std::size_t level = 0;
  while (level + 1 < levels_.size() && blockSize * 8 <= end - first) {
    ++level;
    blockSize *= 2;
  }
  const auto &blocks = levels_[level];
  E e = Nothing<E>();
  const auto last = std::min<int64_t>((end + blockSize - 1) / blockSize, static_cast<int64_t>(blocks.size()));
  for (int64_t b = first / blockSize; b < last; ++b) e.Merge(blocks[static_cast<std::size_t>(b)]);
  return e;
}

template <typename E> std::size_t Tiers<E>::Bytes() const {
  std::size_t bytes = 0;
  for (const auto &level : levels_) bytes += level.capacity() * sizeof(E);
  return bytes;
}

Pyramid::Pyramid(SampleFormat format) : format_(format) {
  if (format.floating) minMax_.emplace<Tiers<Extremes<float>>>();
  if (format.floating && format.bits == 64) minMax_.emplace<Tiers<Extremes<double>>>();
  if (!format.floating && format.bits > 16) minMax_.emplace<Tiers<Extremes<uint32_t>>>();
}

template <typename T> void Pyramid::FillAs(Tiers<Extremes<T>> &minMax, int64_t at, const T *values, std::size_t count) {
  const double zero = format_.Zero();
  // A sum block at a time: its values stay in the cache for both passes.
  for (std::size_t used = 0; used < count;) {
    const int64_t from = at + static_cast<int64_t>(used);
    const auto n = std::min<std::size_t>(count - used, static_cast<std::size_t>(kSumBlock - from % kSumBlock));
    sums_.Put(static_cast<std::size_t>(from / kSumBlock), SumsOf(values + used, n, zero), from % kSumBlock == 0);
    for (std::size_t done = 0; done < n;) {
      const int64_t block = from + static_cast<int64_t>(done);
      const auto m = std::min<std::size_t>(n - done, static_cast<std::size_t>(kBlock - block % kBlock));
      minMax.Put(static_cast<std::size_t>(block / kBlock), ExtremesOf(values + used + done, m), block % kBlock == 0);
      done += m;
    }
    used += n;
  }
}

void Pyramid::Grow(int64_t count) {
  std::visit([&](auto &minMax) { minMax.Grow(static_cast<std::size_t>((count + kBlock - 1) / kBlock)); }, minMax_);
  sums_.Grow(static_cast<std::size_t>((count + kSumBlock - 1) / kSumBlock));
}

void Pyramid::Fill(int64_t at, const void *values, std::size_t count) {
  std::visit(
      [&](auto &minMax) {
        using T = decltype(minMax.OfBlocks(0, 0).low);
        FillAs(minMax, at, static_cast<const T *>(values), count);
      },
      minMax_);
}

void Pyramid::Settle(int64_t count) {
  const auto firstBlock = static_cast<std::size_t>(count_ / kBlock), firstSumBlock = static_cast<std::size_t>(count_ / kSumBlock);
  Grow(count);  // fewer blocks, where fewer values came than room was made for
  count_ = count;
  std::visit([&](auto &minMax) { minMax.RebuildFrom(firstBlock); }, minMax_);
  sums_.RebuildFrom(firstSumBlock);
}

void Pyramid::Append(const void *values, std::size_t count) {
  if (count == 0) return;
  Grow(count_ + static_cast<int64_t>(count));
  Fill(count_, values, count);
  Settle(count_ + static_cast<int64_t>(count));
}

void Pyramid::Reserve(int64_t count) {
  std::visit([&](auto &minMax) { minMax.Reserve(static_cast<std::size_t>(count / kBlock + 1)); }, minMax_);
  sums_.Reserve(static_cast<std::size_t>(count / kSumBlock + 1));
}

Range Pyramid::Of(int64_t first, int64_t end) const {
  first = std::max<int64_t>(first, 0);
  end = std::min(end, count_);
  if (first >= end) return {};
  return std::visit([&](const auto &minMax) { return AsRange(minMax.Around(first, end, kBlock)); }, minMax_);
}

Range Pyramid::OfSumBlocks(int64_t firstBlock, int64_t endBlock) const {
  constexpr int64_t kPer = kSumBlock / kBlock;
  return std::visit([&](const auto &minMax) { return AsRange(minMax.OfBlocks(firstBlock * kPer, endBlock * kPer), sums_.OfBlocks(firstBlock, endBlock)); },
                    minMax_);
}

std::size_t Pyramid::Bytes() const {
  return std::visit([](const auto &minMax) { return minMax.Bytes(); }, minMax_) + sums_.Bytes();
}

} // namespace scope
