// The board's time: a monotonic clock in nanoseconds and a way to wait for it.
// Tests put a clock of their own in its place, so that timing needs no real sleeping.
#ifndef BOARD_CLOCK_H
#define BOARD_CLOCK_H

#include <chrono>
#include <cstdint>
#include <thread>

namespace board {

class Clock {
public:
  virtual ~Clock() = default;
  virtual int64_t Now() = 0;
  // Returns once Now() >= deadline, blocking without spinning.
  virtual void SleepUntil(int64_t deadline) = 0;
};

class SteadyClock final : public Clock {
public:
  int64_t Now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepUntil(int64_t deadline) override {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
  }
};

} // namespace board

#endif
