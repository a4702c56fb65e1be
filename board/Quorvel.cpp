// The driver's C calls, answered by one simulated board for the whole process.
// Calls are served one at a time, and nothing thrown inside ever leaves a call: memory
// that could not be had answers QUORVEL_OUT_OF_MEMORY, any other failure the board did
// not foresee QUORVEL_INTERNAL_ERROR.
// Hidden by default in this library: only the driver calls are exported.
#pragma GCC visibility push(default)
#include <quorvel/Quorvel.h>
#pragma GCC visibility pop

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "Board.h"

namespace {

board::Config LoadConfig() {
  std::string error;
  board::Config config = board::ReadConfig([](const char *name) { return std::getenv(name); }, error);
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return config;
}

std::unique_ptr<board::Clock> ClockFor(const board::Config &config) {
  if (config.freeClock) return std::make_unique<board::FreeClock>();
  return std::make_unique<board::SteadyClock>();
}

struct Driver {
  std::mutex oneCallAtATime;
  board::Config config = LoadConfig();
  std::unique_ptr<board::Clock> clock = ClockFor(config);
  board::Board board{config, *clock};
};

// Never destroyed: a thread still inside a call when the process exits finds a board
// that is unplugged, not one that is gone.
Driver &driver = *new Driver;  // configured once, when the library loads

// The library unloads, and a library loaded again starts idle; but no thread of its own
// may run its code once it is gone. The monitor's thread, while it opens the sound
// device, may wait for the loader, which an unload holds while it waits for the thread:
// until the open is over the library holds a reference to itself (a library unloaded
// within that half second stays loaded until its next call), and for good if the device
// never answers. The resampler and its OpenMP runtime keep idle threads of their own, so
// they stay loaded whatever becomes of this library.
void KeepLoadedWhileThreadsNeedIt() {
  static const bool resamplerKept = dlopen("libsoxr.so.0", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) &&
                                    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  (void)resamplerKept;
  static void *self = nullptr;
  static bool forGood = false;
  Dl_info library{};
  if (forGood || !dladdr(reinterpret_cast<void *>(&GetDevices), &library)) return;
  if (driver.board.ThreadMayBeStuck()) {
    forGood = dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  } else if (driver.board.MonitorOpening() && !self) {
    self = dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  } else if (!driver.board.MonitorOpening() && self) {
    dlclose(self);  // the caller's own reference keeps the library loaded meanwhile
    self = nullptr;
  }
}

// The process ends here, with its status: see Teardown.
void EndAtOnce(int status, void *) {
  std::fflush(nullptr);
  _exit(status);
}

// At unload or exit, the open stream ends as a close would, under the calls' own lock.
// Made at the first call, after the exit handler that runs the libraries' destructors was
// registered, so that at exit this comes first: a monitor thread stuck in the sound
// library must not meet them (libX11's, which the pulse plugin brings in, frees what that
// thread may use). So once the captures are closed, the process ends at once. (A thread
// may be stuck only while the library is kept loaded, and this is then the exit.)
struct Teardown {
  ~Teardown() {
    std::lock_guard lock(driver.oneCallAtATime);
    driver.board.Shutdown();
    if (driver.board.ThreadMayBeStuck()) on_exit(EndAtOnce, nullptr);  // run next
  }
};

template <typename Call>
auto Serve(Call call, decltype(call(driver.board)) onFailure, decltype(call(driver.board)) onNoMemory) {
  std::lock_guard lock(driver.oneCallAtATime);
  static Teardown teardown;
  try {
    driver.board.StartMonitor();
    const auto answer = call(driver.board);
    KeepLoadedWhileThreadsNeedIt();
    return answer;
  } catch (const std::bad_alloc &) {
    return onNoMemory;
  } catch (...) {
    return onFailure;
  }
}

// A call that answers a status.
template <typename Call> int32_t Status(Call call) { return Serve(call, QUORVEL_INTERNAL_ERROR, QUORVEL_OUT_OF_MEMORY); }

} // namespace

extern "C" {

uint32_t GetDevices(void) {
  return Serve([](board::Board &b) { return b.GetDevices(); }, 0u, 0u);
}

int32_t QueryDeviceInfo(int32_t deviceIndex, uint32_t *productId, int32_t *nameLength, char *name, void *,
                        void *) {
  return Status([&](board::Board &b) { return b.QueryDeviceInfo(deviceIndex, productId, nameLength, name); });
}

int32_t DACSetBoardRange(int32_t deviceIndex, int32_t rangeCode) {
  return Status([&](board::Board &b) { return b.SetBoardRange(deviceIndex, rangeCode); });
}

int32_t DACOutputProcess(int32_t deviceIndex, double *rateHz, uint32_t pointCount, const uint16_t *codes) {
  return Status([&](board::Board &b) { return b.OutputProcess(deviceIndex, rateHz, pointCount, codes); });
}

int32_t DACOutputOpen(int32_t deviceIndex, double *rateHz) {
  return Status([&](board::Board &b) { return b.OutputOpen(deviceIndex, rateHz); });
}

int32_t DACOutputFrameRaw(int32_t deviceIndex, uint32_t pointCount, const uint16_t *codes) {
  return Status([&](board::Board &b) { return b.OutputFrameRaw(deviceIndex, pointCount, codes); });
}

int32_t DACOutputClose(int32_t deviceIndex, uint32_t closeFlags) {
  return Status([&](board::Board &b) { return b.OutputClose(deviceIndex, closeFlags); });
}

}
