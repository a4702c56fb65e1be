// Simulated time for the board: it moves only while every thread that uses it waits on
// it, and then straight to the earliest deadline. What the board does is then a
// function of what it is given alone, however busy the machine. The test's own thread
// counts as one of the threads; time also moves when the test says (a caller that
// stalls).
#ifndef SIMCLOCK_H
#define SIMCLOCK_H

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>

#include "Clock.h"

class SimClock final : public board::Clock {
public:
  explicit SimClock(int64_t start = 1'000'000'000) : now_(start) {}

  int64_t Now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void SleepUntil(int64_t deadline) override {
    std::unique_lock lock(mutex_);
    ++sleeps_;
    Sleeper sleeper{deadline};
    Sleep(sleeper, lock);
  }

  std::unique_ptr<board::Alarm> MakeAlarm() override { return std::make_unique<SimAlarm>(*this); }

  void ThreadStarts() override {
    std::lock_guard lock(mutex_);
    ++awake_;
  }
  void ThreadEnds() override {
    std::lock_guard lock(mutex_);
    --awake_;
    MoveOn();
  }

  // The caller stalls: time moves by ns at once, and whoever's deadline it passes wakes.
  void Stall(int64_t ns) {
    std::lock_guard lock(mutex_);
    now_ += ns;
    WakeDue();
  }

  int Sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

private:
  struct Sleeper {
    int64_t deadline;
    bool awake = false;
  };

  class SimAlarm final : public board::Alarm {
  public:
    explicit SimAlarm(SimClock &clock) : clock_(clock) {}
    void WaitUntil(int64_t deadline) override {
      std::unique_lock lock(clock_.mutex_);
      if (!rung_) {
        Sleeper sleeper{deadline};
        waiting_ = &sleeper;
        clock_.Sleep(sleeper, lock);
        waiting_ = nullptr;
      }
      rung_ = false;
    }
    void Ring() override {
      std::lock_guard lock(clock_.mutex_);
      rung_ = true;
      if (waiting_ && !waiting_->awake) clock_.Wake(*waiting_);  // awake from now on, for the clock's count
    }

  private:
    SimClock &clock_;
    Sleeper *waiting_ = nullptr;
    bool rung_ = false;
  };

  void Sleep(Sleeper &sleeper, std::unique_lock<std::mutex> &lock) {
    if (now_ >= sleeper.deadline) return;
    sleepers_.push_back(&sleeper);
    --awake_;
    MoveOn();
    woken_.wait(lock, [&] { return sleeper.awake; });
    sleepers_.remove(&sleeper);
  }

  void Wake(Sleeper &sleeper) {
    sleeper.awake = true;
    ++awake_;
    woken_.notify_all();
  }

  void WakeDue() {
    for (Sleeper *s : sleepers_)
      if (!s->awake && s->deadline <= now_) Wake(*s);
  }

  // With every thread waiting, time goes to the earliest deadline.
  void MoveOn() {
    if (awake_ > 0) return;
    int64_t next = board::kNever;
    for (const Sleeper *s : sleepers_)
      if (!s->awake) next = std::min(next, s->deadline);
    if (next == board::kNever) {
      std::fprintf(stderr, "SimClock: every thread waits, and none for a time\n");
      std::abort();
    }
    now_ = std::max(now_, next);
    WakeDue();
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  std::list<Sleeper *> sleepers_;
  int64_t now_;
  int awake_ = 1;  // the test's own thread
  int sleeps_ = 0;
};

#endif
