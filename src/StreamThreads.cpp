#include "StreamThreads.h"

uint16_t *TARBWave::SetLength(std::size_t n) {
  codes_ = std::make_shared_for_overwrite<uint16_t[]>(n);
  length_ = n;
  return codes_.get();
}

#include "Quorvel.h"

void TStreamThread::Execute() {
  DACOutputOpen(DeviceIndex, &ClockHz);
  // The flag is read after each frame, so at least one frame always goes out, and
  // the board's own waiting paces the loop.
  do {
    DACOutputFrameRaw(DeviceIndex, static_cast<uint32_t>(Wave.Length()), Wave.Data());
  } while (!Terminated());
  DACOutputClose(DeviceIndex, 0xFFFFFFFFu);
}
