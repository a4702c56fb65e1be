// The board's time: a monotonic clock in nanoseconds and ways to wait for it.
// Tests put a clock of their own in its place, so that timing needs no real sleeping.
#ifndef BOARD_CLOCK_H
#define BOARD_CLOCK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace board {

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// What one thread waits on until a deadline, or until another thread rings it.
class Alarm {
public:
  virtual ~Alarm() = default;
  // Returns once Now() >= deadline (kNever: no deadline), or at once if rung since the
  // last return; blocks without spinning.
  virtual void WaitUntil(int64_t deadline) = 0;
  virtual void Ring() = 0;
};

class Clock {
public:
  virtual ~Clock() = default;
  virtual int64_t Now() = 0;
  // Returns once Now() >= deadline, blocking without spinning.
  virtual void SleepUntil(int64_t deadline) = 0;
  virtual std::unique_ptr<Alarm> MakeAlarm() = 0;
  // A thread that waits on this clock is about to start (told by the thread that starts
  // it), or has stopped waiting on it for good (told by itself). A simulated clock
  // moves only while every such thread waits.
  virtual void ThreadStarts() {}
  virtual void ThreadEnds() {}
};

class SteadyClock final : public Clock {
public:
  int64_t Now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepUntil(int64_t deadline) override { std::this_thread::sleep_until(At(deadline)); }

  std::unique_ptr<Alarm> MakeAlarm() override {
    class SteadyAlarm final : public Alarm {
    public:
      void WaitUntil(int64_t deadline) override {
        std::unique_lock lock(mutex_);
        if (deadline == kNever)
          rung_.wait(lock, [this] { return ringing_; });
        else
          rung_.wait_until(lock, At(deadline), [this] { return ringing_; });
        ringing_ = false;
      }
      void Ring() override {
        std::lock_guard lock(mutex_);
        ringing_ = true;
        rung_.notify_one();
      }

    private:
      std::mutex mutex_;
      std::condition_variable rung_;
      bool ringing_ = false;
    };
    return std::make_unique<SteadyAlarm>();
  }

private:
  static std::chrono::steady_clock::time_point At(int64_t ns) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
  }
};

// Machine-speed time: it stands still until someone sleeps, and then jumps at once to
// the sleeper's deadline, as though that time had passed. Captures are stamped as the
// real clock would stamp them; nothing waits for the wall clock.
class FreeClock final : public Clock {
public:
  int64_t Now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void SleepUntil(int64_t deadline) override {
    std::lock_guard lock(mutex_);
    if (deadline == kNever || deadline <= now_) return;
    now_ = deadline;
    moved_.notify_all();
  }

  std::unique_ptr<Alarm> MakeAlarm() override {
    class FreeAlarm final : public Alarm {
    public:
      explicit FreeAlarm(FreeClock &clock) : clock_(clock) {}
      void WaitUntil(int64_t deadline) override {
        std::unique_lock lock(clock_.mutex_);
        clock_.moved_.wait(lock, [&] { return ringing_ || clock_.now_ >= deadline; });
        ringing_ = false;
      }
      void Ring() override {
        std::lock_guard lock(clock_.mutex_);
        ringing_ = true;
        clock_.moved_.notify_all();
      }

    private:
      FreeClock &clock_;
      bool ringing_ = false;
    };
    return std::make_unique<FreeAlarm>(*this);
  }

private:
  std::mutex mutex_;
  std::condition_variable moved_;
  int64_t now_ = 0;
};

} // namespace board

#endif
