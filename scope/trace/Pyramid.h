// The min/max envelope of a growing run of codes, at every zoom: level 0 keeps the
// lowest and highest code of each block of kBlock codes, with the sum of its samples and
// of their squares (samples: code - 32768), and each level above merges pairs of the
// level below. Drawing any zoom, or measuring any span, then costs in proportion to the
// pixels, not the samples.
#ifndef SCOPE_PYRAMID_H
#define SCOPE_PYRAMID_H

#include <cstdint>
#include <vector>

namespace scope {

struct Range {
  uint16_t low = 0xFFFF, high = 0;
  int64_t sum = 0;      // of the samples
  double squares = 0;   // of the samples
  void Merge(const Range &other) {
    if (other.low < low) low = other.low;
    if (other.high > high) high = other.high;
    sum += other.sum;
    squares += other.squares;
  }
  bool Empty() const { return low > high; }
};

class Pyramid {
public:
  static constexpr int64_t kBlock = 256;

  // Codes that follow the ones appended before.
  void Append(const uint16_t *codes, std::size_t count);
  // Makes room for count codes in all, so that growing to them takes no more memory.
  void Reserve(int64_t count);
  int64_t Count() const { return count_; }
  // Lowest and highest code of codes [first, end), found at the level whose blocks fit
  // the stretch; blocks at the edges count whole, so the range may be a little wider.
  Range Of(int64_t first, int64_t end) const;
  // Exactly the blocks [firstBlock, endBlock) of kBlock codes, all of them whole.
  Range OfBlocks(int64_t firstBlock, int64_t endBlock) const;
  std::size_t Bytes() const;

private:
  void RebuildAbove(std::size_t level, std::size_t fromBlock);

  std::vector<std::vector<Range>> levels_{1};  // the last block of each may be partial
  int64_t count_ = 0;
};

// The range of count codes.
Range RangeOf(const uint16_t *codes, std::size_t count);

} // namespace scope

#endif
