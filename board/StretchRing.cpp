/*
 * Passes stretches and their codes between two threads through counters that only grow: the slot
 * is the counter modulo the ring's size, and in minus out is the fill. Push stores stretchesIn_
 * last, so a reader that sees a stretch also sees its codes.
 */
#include "StretchRing.h"

#include <algorithm>

namespace board {

bool StretchRing::Push(Stretch stretch, const uint16_t *codes) {
  if (stretch.count == 0 && !stretch.isCut) return true;  // nothing to play
  const uint64_t in = stretchesIn_.load(std::memory_order_relaxed);
  if (in - stretchesOut_.load(std::memory_order_acquire) >= kStretches) return false;
  if (codes) {
    const uint64_t first = codesIn_.load(std::memory_order_relaxed);
    if (kCodes - (first - codesOut_.load(std::memory_order_acquire)) < stretch.count) return false;
    // A run past the end wraps: at 2097150 with count 5, 2 codes go there and 3 to the start.
    const std::size_t at = first % kCodes, before = std::min<std::size_t>(stretch.count, kCodes - at);
    std::copy_n(codes, before, codes_.get() + at);
    std::copy_n(codes + before, stretch.count - before, codes_.get());
    stretch.firstCode = first;
    codesIn_.store(first + stretch.count, std::memory_order_release);
  }
  stretches_[in % kStretches] = stretch;
  stretchesIn_.store(in + 1, std::memory_order_release);
  return true;
}

const Stretch *StretchRing::Front() const {
  const uint64_t out = stretchesOut_.load(std::memory_order_relaxed);
  if (out == stretchesIn_.load(std::memory_order_acquire)) return nullptr;
  return &stretches_[out % kStretches];
}

void StretchRing::Release(uint64_t upTo) {
  const Stretch &front = *Front();
  // With firstCode 100 and count 50, at most 149 is stored, which keeps code 149 for Pop.
  if (!front.isHold && !front.isCut) codesOut_.store(std::min(upTo, front.firstCode + front.count - 1), std::memory_order_release);
}

uint16_t StretchRing::Pop() {
  const Stretch &front = *Front();
  const bool hasCodes = !front.isHold && !front.isCut;
  const uint16_t last = hasCodes ? Code(front.firstCode + front.count - 1) : front.held;
  if (hasCodes) codesOut_.store(front.firstCode + front.count, std::memory_order_release);
  // From here the producer may refill the slot, so front must not be read again.
  stretchesOut_.fetch_add(1, std::memory_order_release);
  return last;
}

} // namespace board
