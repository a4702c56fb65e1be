// The program's shared buffer of converter codes, without any window or thread.
#ifndef WAVESTORAGE_H
#define WAVESTORAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>

// One code per output sample, in output order; the chirp's centre
// (kChirpCentreCode) is the signal's zero.
// Copies share the same storage (the count is atomic); the last holder frees it.
// Only the holder that sized it can write it, before it shares it with anyone.
class TARBWave {
public:
  // Gives this holder fresh storage of n codes, shared with nobody; the contents are
  // unspecified until the caller writes them through the returned pointer.
  uint16_t *SetLength(std::size_t n);

  std::size_t Length() const { return length_; }
  const uint16_t *Data() const { return codes_.get(); }
  uint16_t operator[](std::size_t i) const { return codes_[i]; }
  long Holders() const { return codes_.use_count(); }

private:
  std::shared_ptr<uint16_t[]> codes_;
  std::size_t length_ = 0;
};

#endif
