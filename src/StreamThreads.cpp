#include "StreamThreads.h"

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
