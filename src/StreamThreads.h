// The buffer of converter codes, and the worker thread that streams it to the board.
#ifndef STREAMTHREADS_H
#define STREAMTHREADS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "TThread.h"

// One code per output sample, in output order; 32767 is the signal's zero.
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

// Streams Wave to the board back to back until terminated: open, frames, close.
// A failing open or frame ends the stream early (it is still closed), and OnFailure
// then says which call failed, on the worker thread.
// All fields are written before Resume and only read afterwards.
class TStreamThread : public TThread {
public:
  ~TStreamThread() override { TerminateAndWait(); }

  TARBWave Wave;
  int32_t DeviceIndex = 0;
  double ClockHz = 0;  // its address is handed to the board until the close returns
  std::function<void(const std::string &message)> OnFailure;

protected:
  void Execute() override;
};

// What the user is told when a driver call fails.
std::string BoardFailure(const char *call, int32_t status);

#endif
