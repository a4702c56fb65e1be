// The driver's C calls, answered by one simulated board for the whole process.
// Calls are served one at a time.
// Hidden by default in this library: only the driver calls are exported.
#pragma GCC visibility push(default)
#include "Quorvel.h"
#pragma GCC visibility pop

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Board.h"

namespace {

board::Config LoadConfig() {
  std::string error;
  board::Config config = board::ReadConfig([](const char *name) { return std::getenv(name); }, error);
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return config;
}

board::SteadyClock steadyClock;
board::Board theBoard(LoadConfig(), steadyClock);  // configured once, when the library loads
std::mutex oneCallAtATime;

} // namespace

extern "C" {

uint32_t GetDevices(void) {
  std::lock_guard lock(oneCallAtATime);
  return theBoard.GetDevices();
}

int32_t QueryDeviceInfo(int32_t deviceIndex, uint32_t *productId, int32_t *nameLength, char *name, void *,
                        void *) {
  std::lock_guard lock(oneCallAtATime);
  return theBoard.QueryDeviceInfo(deviceIndex, productId, nameLength, name);
}

int32_t DACSetBoardRange(int32_t deviceIndex, int32_t rangeCode) {
  std::lock_guard lock(oneCallAtATime);
  return theBoard.SetBoardRange(deviceIndex, rangeCode);
}

int32_t DACOutputProcess(int32_t deviceIndex, double *rateHz, uint32_t pointCount, const uint16_t *codes) {
  std::lock_guard lock(oneCallAtATime);
  return theBoard.OutputProcess(deviceIndex, rateHz, pointCount, codes);
}

int32_t DACOutputOpen(int32_t deviceIndex, double *rateHz) {
  std::lock_guard lock(oneCallAtATime);
  return theBoard.OutputOpen(deviceIndex, rateHz);
}

int32_t DACOutputFrameRaw(int32_t deviceIndex, uint32_t pointCount, const uint16_t *codes) {
  std::lock_guard lock(oneCallAtATime);
  return theBoard.OutputFrameRaw(deviceIndex, pointCount, codes);
}

int32_t DACOutputClose(int32_t deviceIndex, uint32_t closeFlags) {
  std::lock_guard lock(oneCallAtATime);
  return theBoard.OutputClose(deviceIndex, closeFlags);
}

}
