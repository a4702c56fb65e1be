// The envelope and the sums of a growing run of sample values, at every zoom. Level 0
// keeps the lowest and highest value of each block of kBlock values, in the values' own
// type; each level above merges pairs of the level below. The sums of the samples and
// of their squares (samples: value - zero) are kept likewise, for blocks of kSumBlock:
// a span's exact levels are the whole sum blocks inside it, and the values at its
// edges. Drawing any zoom, or measuring any span, then costs in proportion to the
// pixels, not the samples; the pyramid takes about 1/100 of the samples' own bytes
// (10 MiB per GB of 16-bit samples, 12 MiB of 24-bit ones).
#ifndef SCOPE_PYRAMID_H
#define SCOPE_PYRAMID_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "SampleFormat.h"

namespace scope {

struct Range {
  double low = INFINITY, high = -INFINITY;
  double sum = 0;      // of the samples
  double squares = 0;  // of the samples
  void Merge(const Range &other) {
    low = std::fmin(low, other.low);
    high = std::fmax(high, other.high);
    sum += other.sum;
    squares += other.squares;
  }
  bool Empty() const { return low > high; }
};

// The range of count values, their samples taken about zero.
Range RangeOf(const double *values, std::size_t count, double zero);

// A vector's allocator that leaves elements made without a value as they are, for the
// threads that fill them to touch first.
template <typename T> struct LeftAsTheyAre : std::allocator<T> {
  template <typename U> struct rebind {
    using other = LeftAsTheyAre<U>;
  };
  LeftAsTheyAre() = default;
  template <typename U> LeftAsTheyAre(const LeftAsTheyAre<U> &) noexcept {}
  template <typename U> void construct(U *at) noexcept { ::new (static_cast<void *>(at)) U; }
  template <typename U, typename... A> void construct(U *at, A &&...with) { ::new (static_cast<void *>(at)) U(std::forward<A>(with)...); }
};

// A pyramid of summaries E, each able to Merge another: blocks of the finest level are
// put in order, and the levels above rebuilt from the first that changed.
template <typename E> class Tiers {
public:
  // Block b of level 0, which Grow made: its first part (first), or topped up.
  void Put(std::size_t b, const E &e, bool first) {
    if (first) levels_[0][b] = e;
    else levels_[0][b].Merge(e);
  }
  // Level 0 holds blocks blocks, those added yet to be put.
  void Grow(std::size_t blocks);
  void RebuildFrom(std::size_t block);
  void Reserve(std::size_t blocks);
  // Exactly the blocks [first, end) of level 0, merged: a few at each level.
  E OfBlocks(int64_t first, int64_t end) const;
  // The blocks of the level whose blocks (of blockSize at level 0) are at most an
  // eighth of [first, end), covering it: the edges count whole.
  E Around(int64_t first, int64_t end, int64_t blockSize) const;
  std::size_t Bytes() const;

private:
  std::vector<std::vector<E, LeftAsTheyAre<E>>> levels_{1};  // the last block of each may be partial
};

template <typename T> struct Extremes {
  T low, high;
  void Merge(const Extremes &o) {  // without branches: levels are rebuilt in vectors
    low = o.low < low ? o.low : low;
    high = o.high > high ? o.high : high;
  }
};

struct Sums {
  double sum = 0, squares = 0;
  void Merge(const Sums &o) {
    sum += o.sum;
    squares += o.squares;
  }
};

class Pyramid {
public:
  static constexpr int64_t kBlock = 512;
  static constexpr int64_t kSumBlock = 8192;

  // Values of format, taken as int16_t (16-bit: the samples, signed, as a file stores
  // them, which saves decoding them), uint32_t (24 and 32-bit), float or double; the
  // extremes are given as values (16-bit ones as codes).
  explicit Pyramid(SampleFormat format = {});
  // Values that follow the ones appended before, of the type taken.
  void Append(const void *values, std::size_t count);
  // Appending in parts, which may be filled by several threads at once: Grow makes room
  // for count values in all; Fill puts the values [at, at + count) in their places,
  // safe beside another Fill of values that share no sum block with them; Settle says
  // that [0, count) are all there, and the levels above are rebuilt.
  void Grow(int64_t count);
  void Fill(int64_t at, const void *values, std::size_t count);
  void Settle(int64_t count);
  // Makes room for count values in all, so that growing to them takes no more memory.
  void Reserve(int64_t count);
  int64_t Count() const { return count_; }
  // Lowest and highest value of [first, end), found at the level whose blocks fit the
  // stretch; blocks at the edges count whole, so the range may be a little wider. No sums.
  Range Of(int64_t first, int64_t end) const;
  // Exactly the sum blocks [firstBlock, endBlock), all of them whole: extremes and sums.
  Range OfSumBlocks(int64_t firstBlock, int64_t endBlock) const;
  std::size_t Bytes() const;

private:
  template <typename T> void FillAs(Tiers<Extremes<T>> &minMax, int64_t at, const T *values, std::size_t count);

  SampleFormat format_;
  std::variant<Tiers<Extremes<int16_t>>, Tiers<Extremes<uint32_t>>, Tiers<Extremes<float>>, Tiers<Extremes<double>>> minMax_;
  Tiers<Sums> sums_;
  int64_t count_ = 0;
};

} // namespace scope

#endif
