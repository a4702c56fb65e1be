// The monitor's ring at its limit: frames that fill it exactly, so that the board
// writes each slot as soon as the monitor gives it back. Under ThreadSanitizer (the
// sanitizer build of the test script halts on any report) this catches a slot read
// after it was released.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Monitor.h"

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(MonitorRing, FramesThatFillTheRingExactlyPlayWithoutARace) {
  board::Monitor monitor({"null", 48000, -12});
  std::vector<uint16_t> frame(board::Monitor::kRingSamples / 2);
  const double rateHz = 44100000;  // a frame lasts about 24 ms: the ring turns over quickly
  const auto frameNs = static_cast<int64_t>(frame.size() / rateHz * 1e9);
  const int64_t start = SteadyNs() + 50'000'000;
  for (int i = 0; i < 24; ++i) {
    std::fill(frame.begin(), frame.end(), static_cast<uint16_t>(1000 * i));
    const int64_t at = start + i * frameNs;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<int64_t>(0, at - SteadyNs())));
    monitor.Play(at, rateHz, frame.data(), frame.size());
  }
  EXPECT_TRUE(monitor.On()) << "the null device takes what it is given";
  monitor.Stop();
}

} // namespace
