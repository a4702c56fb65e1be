// The buffer of converter codes, and the worker thread that streams it to the board.
#ifndef STREAMTHREADS_H
#define STREAMTHREADS_H

#include <cstdint>
#include <functional>
#include <string>

#include "TThread.h"
#include "WaveStorage.h"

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
