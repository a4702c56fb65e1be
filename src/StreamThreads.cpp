#include "StreamThreads.h"

#include <quorvel/Quorvel.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "RealTime.h"

std::string BoardFailure(const char *call, int32_t status) {
  return "The board failed: " + quorvel::CallFailed(call, status) + ".";
}

void TStreamThread::Execute() {
  // The board's FIFO lasts a fraction of a second: a worker that waits longer for a
  // processor on a busy machine lets it run dry.
  const platform::RealTime realTime = platform::AskForRealTime();
  if (const char *stats = std::getenv("QUORVEL_STATS"); stats && std::string(stats) == "1")
    std::fprintf(stderr, "frelisk: the stream worker has %s\n", realTime.said.c_str());
  int32_t status = DACOutputOpen(DeviceIndex, &ClockHz);
  const char *failed = status != 0 ? "DACOutputOpen" : nullptr;
  // The flag is read after each frame, so at least one frame goes out on a stream that
  // opened, and the board's own waiting paces the loop.
  while (!failed) {
    status = DACOutputFrameRaw(DeviceIndex, static_cast<uint32_t>(Wave.Length()), Wave.Data());
    if (status != 0)
      failed = "DACOutputFrameRaw";
    else if (Terminated())
      break;
  }
  DACOutputClose(DeviceIndex, QUORVEL_CLOSE_ALL);
  if (failed && OnFailure) OnFailure(BoardFailure(failed, status));
}
