#include "Pyramid.h"

#include <CaptureFormat.h>

#include <algorithm>

#include <InstructionSets.h>

namespace scope {

namespace {

[[gnu::always_inline]] inline Range RangeLoop(const uint16_t *codes, std::size_t count) {
  uint16_t low = 0xFFFF, high = 0;
  int64_t sum = 0, squares = 0;
  for (std::size_t i = 0; i < count; ++i) {  // vectorised by the compiler
    low = std::min(low, codes[i]);
    high = std::max(high, codes[i]);
    const int32_t sample = capture::SampleOfCode(codes[i]);
    sum += sample;
    squares += int64_t{sample} * sample;
  }
  return {low, high, sum, static_cast<double>(squares)};
}

// Built for the widest vectors the processor has.
Range RangeBaseline(const uint16_t *codes, std::size_t count) { return RangeLoop(codes, count); }
[[gnu::target("avx2")]] Range RangeAvx2(const uint16_t *codes, std::size_t count) { return RangeLoop(codes, count); }
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] Range RangeAvx512(const uint16_t *codes, std::size_t count) {
  return RangeLoop(codes, count);
}

} // namespace

Range RangeOf(const uint16_t *codes, std::size_t count) {
  static const auto chosen = vectors::Choose(RangeAvx512, RangeAvx2, RangeBaseline);
  return chosen(codes, count);
}

void Pyramid::Append(const uint16_t *codes, std::size_t count) {
  if (count == 0) return;
  std::vector<Range> &base = levels_[0];
  const auto firstChanged = static_cast<std::size_t>(count_ / kBlock);
  std::size_t used = 0;
  if (const int64_t filled = count_ % kBlock; filled != 0) {  // top up the partial block
    used = std::min<std::size_t>(count, static_cast<std::size_t>(kBlock - filled));
    base.back().Merge(RangeOf(codes, used));
  }
  for (; used < count; used += kBlock)
    base.push_back(RangeOf(codes + used, std::min<std::size_t>(kBlock, count - used)));
  count_ += static_cast<int64_t>(count);
  RebuildAbove(0, firstChanged);
}

void Pyramid::RebuildAbove(std::size_t level, std::size_t fromBlock) {
  for (; levels_[level].size() > 1; ++level, fromBlock /= 2) {
    if (levels_.size() == level + 1) levels_.emplace_back();
    const std::vector<Range> &below = levels_[level];
    std::vector<Range> &above = levels_[level + 1];
    const std::size_t from = fromBlock / 2;
    above.resize((below.size() + 1) / 2);
    for (std::size_t j = from; j < above.size(); ++j) {
      Range r = below[2 * j];
      if (2 * j + 1 < below.size()) r.Merge(below[2 * j + 1]);
      above[j] = r;
    }
  }
}

void Pyramid::Reserve(int64_t count) {
  auto blocks = static_cast<std::size_t>(count / kBlock + 1);
  for (std::size_t level = 0; blocks > 1; ++level, blocks = (blocks + 1) / 2) {
    if (levels_.size() == level) levels_.emplace_back();
    levels_[level].reserve(blocks);
  }
}

Range Pyramid::Of(int64_t first, int64_t end) const {
  first = std::max<int64_t>(first, 0);
  end = std::min(end, count_);
  Range r;
  if (first >= end) return r;
  // The level whose blocks are at most a quarter of the stretch: a few blocks each.
  std::size_t level = 0;
  int64_t block = kBlock;
  while (level + 1 < levels_.size() && block * 8 <= end - first) {
    ++level;
    block *= 2;
  }
  const std::vector<Range> &blocks = levels_[level];
  const auto last = std::min<int64_t>((end + block - 1) / block, static_cast<int64_t>(blocks.size()));
  for (int64_t b = first / block; b < last; ++b) r.Merge(blocks[static_cast<std::size_t>(b)]);
  return r;
}

Range Pyramid::OfBlocks(int64_t firstBlock, int64_t endBlock) const {
  Range r;
  // Up the levels, taking the odd blocks at either edge: a few blocks at each level.
  auto first = static_cast<std::size_t>(std::max<int64_t>(firstBlock, 0));
  auto end = static_cast<std::size_t>(std::max<int64_t>(endBlock, 0));
  for (std::size_t level = 0; first < end && level < levels_.size(); ++level, first /= 2, end /= 2) {
    const std::vector<Range> &blocks = levels_[level];
    end = std::min(end, blocks.size());
    if (first & 1) r.Merge(blocks[first++]);
    if (first < end && (end & 1)) r.Merge(blocks[--end]);
    if (first >= end) break;
    if (level + 1 == levels_.size())
      for (std::size_t b = first; b < end; ++b) r.Merge(blocks[b]);
  }
  return r;
}

std::size_t Pyramid::Bytes() const {
  std::size_t bytes = 0;
  for (const auto &level : levels_) bytes += level.capacity() * sizeof(Range);
  return bytes;
}

} // namespace scope
