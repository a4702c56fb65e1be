// The stretches of output on their way from the board to its sound monitor: a
// single-producer, single-consumer ring without locks, in the manner of the classic
// audio ring buffers. The board pushes each stretch (a frame's codes, or one code held)
// as it is queued, stamped with the time it will start playing, and never waits: a
// stretch that does not fit is left out. A close pushes a cut: what the stretches before
// it would play from its time on was discarded. The monitor's thread reads the stretch
// at the front and gives its room back.
#ifndef BOARD_STRETCHRING_H
#define BOARD_STRETCHRING_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace board {

// Without default values, so that the ring's slots cost no memory until they are used.
struct Stretch {
  int64_t startNs;  // board time at which it starts playing
  double rateHz;
  uint64_t count;
  uint64_t firstCode;  // position in the ring's codes
  uint16_t held;
  bool isHold;
  bool isCut;  // at startNs; count 0
};

class StretchRing {
public:
  static constexpr std::size_t kCodes = std::size_t{1} << 21;  // a whole top-rate frame, with room to spare
  static constexpr std::size_t kStretches = 4096;  // a full FIFO of small frames

  // The producer: false, and nothing changed, when there is no room for it.
  bool Push(Stretch stretch, const uint16_t *codes);

  // The consumer: the stretch at the front, or null.
  const Stretch *Front() const;
  // A code of the front stretch, by its position.
  uint16_t Code(uint64_t position) const { return codes_[position % kCodes]; }
  // The front stretch's codes before upTo are read: the producer may overwrite them.
  // Its last code stays until Pop.
  void Release(uint64_t upTo);
  // Ends the front stretch; its last code (the code held, for a hold; 0 for a cut), read
  // before its room goes back to the producer.
  uint16_t Pop();
  // Gives the ring's memory back, once neither side will touch it again.
  void Free() {
    stretches_.reset();
    codes_.reset();
  }
  // Every stretch in the ring, front first.
  template <typename Visit> void ForEach(Visit visit) const {
    for (uint64_t i = stretchesOut_.load(), in = stretchesIn_.load(std::memory_order_acquire); i != in; ++i)
      visit(stretches_[i % kStretches]);
  }

private:
  std::unique_ptr<Stretch[]> stretches_ = std::make_unique_for_overwrite<Stretch[]>(kStretches);
  std::unique_ptr<uint16_t[]> codes_ = std::make_unique_for_overwrite<uint16_t[]>(kCodes);
  std::atomic<uint64_t> stretchesIn_{0}, stretchesOut_{0};
  std::atomic<uint64_t> codesIn_{0}, codesOut_{0};
};

} // namespace board

#endif
