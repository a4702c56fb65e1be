#include "Monitor.h"

#include "SoundDevice.h"
#include "Thread.h"

#include <CaptureFormat.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace board {

namespace {

using std::chrono::milliseconds;

// The board time fed to the resampler trails the board by kInputLag, so that a stretch
// handed over when it starts playing is there in time; the device starts with kLead
// written, more if it runs dry with that (a sound server that takes large quanta at a
// time). Together with one kPeriod and the resampler's own delay, what is heard is about
// 140 ms behind the board, and what the server holds besides. The device's delay swings
// by what its server takes at a time; its lowest over kWindow is steady unless the
// clocks drift, and a device whose clock runs slow is let fall behind the lowest seen by
// kDriftAllowed before samples are dropped; a step of kStep from one window to the next
// is not drift. Gaps longer than kLongGap go to the device without the resampler.
constexpr milliseconds kInputLag{30};
constexpr milliseconds kLead{100};
constexpr milliseconds kPeriod{10};
constexpr milliseconds kWindow{500};
constexpr milliseconds kDriftAllowed{30};
constexpr milliseconds kStep{10};
constexpr milliseconds kLongGap{40};
constexpr milliseconds kStopWait{1000};  // what is queued, and the device played out

enum State { kOpening, kRunning, kOff };

int64_t Ns(milliseconds ms) { return std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count(); }

// Device samples that stand for count board samples.
uint64_t AtDeviceRate(uint64_t count, double rateHz, unsigned deviceHz) {
  return static_cast<uint64_t>(std::llround(static_cast<double>(count) * deviceHz / rateHz));
}

void Say(const std::string &device, const std::string &why) {
  std::fprintf(stderr, "quorvel: QUORVEL_MONITOR: '%s': %s; the board goes on without sound\n", device.c_str(),
               why.c_str());
}

} // namespace

struct MonitorState {
  MonitorState(MonitorSettings s, Clock &c) : settings(std::move(s)), clock(c) {}

  const MonitorSettings settings;
  Clock &clock;
  int64_t openDeadline = 0;  // set when the thread starts
  std::unique_ptr<Alarm> wake;  // the thread's period, cut short by a stop
  std::atomic<int> state{kOpening};
  std::atomic<bool> stop{false};
  std::atomic<unsigned> deviceHz{0};

  StretchRing ring;

  std::atomic<uint64_t> dropped{0}, padded{0};

  // Only for Stop's short wait.
  std::mutex closing;
  std::condition_variable closed;
  bool deviceClosed = false;

  void Closed() {
    std::lock_guard lock(closing);
    deviceClosed = true;
    closed.notify_all();
  }
};

namespace {

// The monitor's thread once the device is open: resamples the ring's stretches in board
// time and writes them to the device.
class Feeder {
public:
  Feeder(MonitorState &shared, SoundDevice &device)
      : s_(shared), device_(device), deviceHz_(device.RateHz()),
        gain_(std::pow(10.0, s_.settings.levelDb / 20) / 32768), lead_(device.LeadFrames()) {}
  ~Feeder() {
    if (soxr_) soxr_delete(soxr_);
  }

  // Returns when asked to stop, or when the device fails.
  void Run() {
    WriteConstant(lead_, 0);
    // A device slow to open makes the first sound late rather than cut: the monitor
    // trails the board by more until it is next idle, rather than write a backlog at once.
    const int64_t now = s_.clock.Now();
    lag_ = Ns(kInputLag);
    if (const Stretch *first = s_.ring.Front()) lag_ = std::max(lag_, now - first->startNs);
    SetCursor(now - lag_, deviceHz_);
    Restarted(now);
    while (!failed_ && !s_.stop.load()) {
      s_.wake->WaitUntil(s_.clock.Now() + Ns(kPeriod));
      Advance(s_.clock.Now() - lag_);
      CatchUpWhenIdle();
      KeepToTheBoardsTime();
    }
    // Play out what was handed over.
    if (!failed_) Advance(EndOfQueued());
    if (!failed_) Flush();
  }

private:
  uint64_t Frames(milliseconds ms) const { return static_cast<uint64_t>(ms.count()) * deviceHz_ / 1000; }

  // Trailing the board by more than kInputLag since a slow open, the monitor skips the
  // held code of its next idle moment: a stretch handed over later starts after it.
  void CatchUpWhenIdle() {
    if (lag_ <= Ns(kInputLag) || s_.ring.Front()) return;
    Flush();
    lag_ = Ns(kInputLag);
    SetCursor(s_.clock.Now() - lag_, deviceHz_);
  }

  int64_t CursorNs() const { return base_ + static_cast<int64_t>(std::llround(n_ * 1e9 / inHz_)); }
  void SetCursor(int64_t at, double rateHz) {
    base_ = at;
    n_ = 0;
    inHz_ = rateHz;
  }

  // Where the last stretch handed over ends; a cut ends what came before it.
  int64_t EndOfQueued() const {
    int64_t end = CursorNs();
    s_.ring.ForEach([&](const Stretch &stretch) {
      if (stretch.isCut)
        end = std::max(CursorNs(), std::min(end, stretch.startNs));
      else
        end = std::max(end, stretch.startNs + static_cast<int64_t>(std::ceil(stretch.count * 1e9 / stretch.rateHz)));
    });
    return end;
  }

  // How much of a stretch plays: a close cuts off what it discarded.
  uint64_t Playable(const Stretch &stretch) const {
    int64_t cut = kNever;
    bool behindFront = false;
    s_.ring.ForEach([&](const Stretch &later) {
      if (behindFront && later.isCut && cut == kNever) cut = later.startNs;
      behindFront = behindFront || &later == &stretch;
    });
    if (cut == kNever) return stretch.count;
    const double before = std::ceil((cut - stretch.startNs) * stretch.rateHz / 1e9);
    return before <= 0 ? 0 : std::min(stretch.count, static_cast<uint64_t>(before));
  }

  // Everything up to board time target goes to the resampler: the stretches in the
  // ring, the last code where there are none; late parts are left out.
  void Advance(int64_t target) {
    while (!failed_ && CursorNs() < target) {
      const Stretch *stretch = s_.ring.Front();
      if (stretch && stretch->isCut) {
        s_.ring.Pop();
        continue;
      }
      const uint64_t count = stretch ? Playable(*stretch) : 0;
      if (stretch && count == 0) {
        s_.ring.Pop();  // discarded by a close before it started
        continue;
      }
      const int64_t until = stretch ? std::min(target, stretch->startNs) : target;
      if (const uint64_t gap = stretch ? WholeSamplesUntil(until) : SamplesUntil(until); gap > 0)
        HoldFor(gap, until);
      else if (!stretch || stretch->startNs > target)
        break;  // within a sample of target, and nothing starts before it
      else
        PlayFront(*stretch, count, target);
    }
  }

  // What of the front stretch's first count samples falls before board time target,
  // from the cursor on. Where in it the cursor is, is found once, when it begins: the
  // cursor's time is that of a whole sample, the stretch's start need not be.
  void PlayFront(const Stretch &stretch, uint64_t count, int64_t target) {
    if (stretch.rateHz != inHz_ || !soxr_) Resample(stretch.rateHz);
    if (&stretch != begun_) {
      begun_ = &stretch;
      next_ = static_cast<uint64_t>(
          std::max<int64_t>(0, std::llround((CursorNs() - stretch.startNs) * stretch.rateHz / 1e9)));
      // Late: what a held stretch holds has been heard already; of a frame, its start is lost.
      if (!stretch.isHold) s_.dropped.fetch_add(AtDeviceRate(std::min(next_, count), stretch.rateHz, deviceHz_));
    }
    if (next_ >= count) return EndFront(stretch, count);
    const uint64_t take = std::min(count - next_, SamplesUntil(target));
    if (stretch.isHold) {
      FeedConstant(stretch.held, take);
    } else {
      FeedCodes(stretch.firstCode + next_, take);
      s_.ring.Release(stretch.firstCode + next_ + take);  // room for more
    }
    next_ += take;
    if (next_ == count) EndFront(stretch, count);
  }

  // The output holds the last code played: of a cut stretch, the last before the cut.
  void EndFront(const Stretch &stretch, uint64_t count) {
    const uint16_t last = stretch.isHold ? stretch.held : s_.ring.Code(stretch.firstCode + count - 1);
    s_.ring.Pop();
    lastCode_ = last;
    begun_ = nullptr;
  }


  // Input samples from the cursor up to board time t: all that start before it, or
  // only those that end by it.
  uint64_t SamplesUntil(int64_t t) const { return SamplesTo(std::ceil((t - base_) * inHz_ / 1e9)); }
  uint64_t WholeSamplesUntil(int64_t t) const { return SamplesTo(std::floor((t - base_) * inHz_ / 1e9)); }
  uint64_t SamplesTo(double end) const { return end > static_cast<double>(n_) ? static_cast<uint64_t>(end) - n_ : 0; }

  // The board holds its last code between outputs. Long gaps go to the device
  // directly, at its own rate.
  void HoldFor(uint64_t count, int64_t until) {
    if (soxr_ && until - CursorNs() > Ns(kLongGap))
      Flush();  // the gap is counted again, at the device's rate
    else
      FeedConstant(lastCode_, count);
  }

  // From here on, input at rateHz.
  void Resample(double rateHz) {
    if (soxr_) Flush();
    SetCursor(CursorNs(), rateHz);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(rateHz, deviceHz_, 1, &error, &io, &quality, nullptr);
    if (!soxr_) Fail(std::string("cannot resample: ") + error);
  }

  // The resampler's tail goes out, and the input goes to the device directly again.
  void Flush() {
    if (!soxr_) return;
    Process(nullptr, 0);
    soxr_delete(soxr_);
    soxr_ = nullptr;
    SetCursor(CursorNs(), deviceHz_);
  }

  void FeedCodes(uint64_t first, uint64_t count) {
    for (uint64_t done = 0; done < count;) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(count - done, input_.size()));
      for (std::size_t i = 0; i < n; ++i)
        input_[i] = static_cast<float>(capture::SampleOfCode(s_.ring.Code(first + done + i)) * gain_);
      Process(input_.data(), n);
      done += n;
    }
    n_ += count;
  }

  void FeedConstant(uint16_t code, uint64_t count) {
    const auto value = static_cast<float>(capture::SampleOfCode(code) * gain_);
    if (!soxr_) {
      WriteConstant(count, static_cast<int16_t>(std::lround(value * 32767)));
    } else {
      std::fill(input_.begin(), input_.end(), value);
      for (uint64_t done = 0; done < count;) {
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(count - done, input_.size()));
        Process(input_.data(), n);
        done += n;
      }
    }
    n_ += count;
  }

  // n input samples through the resampler to the device; null input drains it.
  void Process(const float *in, std::size_t n) {
    std::size_t used = 0;
    do {
      std::size_t consumed = 0, produced = 0;
      soxr_process(soxr_, in ? in + used : nullptr, n - used, &consumed, output_.data(), output_.size(), &produced);
      used += consumed;
      Write(output_.data(), produced);
      if (!in && produced == 0) break;
    } while (!failed_ && used < n);
  }

  // From a buffer of its own: padding may be written while output_ is being written.
  void WriteConstant(uint64_t count, int16_t value) {
    const auto filled = static_cast<std::size_t>(std::min<uint64_t>(count, constant_.size()));
    std::fill_n(constant_.begin(), filled, value);
    for (uint64_t done = 0; done < count && !failed_;) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(count - done, filled));
      Write(constant_.data(), n);
      done += n;
    }
  }

  void Write(const int16_t *frames, std::size_t count) {
    const std::size_t skipped = std::min(count, toDrop_);
    toDrop_ -= skipped;
    s_.dropped.fetch_add(skipped);
    frames += skipped;
    count -= skipped;
    if (count > 0) lastOut_ = frames[count - 1];
    while (count > 0 && !failed_) {
      const SoundDevice::Written written = device_.Write(frames, count);
      if (!written.error.empty()) return Fail(written.error);
      if (written.ranDry) {
        // Dry again while its new lead is written: it takes nothing (a server gone).
        if (leading_) return Fail("it takes no samples: it runs dry as soon as it is started again");
        // A longer lead, which is padding.
        lead_ = std::min(lead_ * 3 / 2, device_.BufferFrames() - device_.PeriodFrames());
        leading_ = true;
        Pad(lead_);
        leading_ = false;
        Restarted(s_.clock.Now());
      }
      frames += written.frames;
      count -= written.frames;
    }
  }

  void Pad(uint64_t count) {
    s_.padded.fetch_add(count);
    WriteConstant(count, lastOut_);
  }

  // A device with a clock of its own that runs slower than the board's fills up: what
  // its lowest delay in a window gains on the lowest seen, past kDriftAllowed, is
  // dropped. One that runs faster runs dry, and gets a new lead. Clocks drift slowly: a
  // step of more than kStep from one window to the next is the server holding more (its
  // quantum changed, or it was held up), and the lowest seen follows it rather than a
  // drop be heard. The first window after a start is left out: the server is filling its
  // own buffers. (Devices without a clock, such as files, report no delay.)
  void KeepToTheBoardsTime() {
    const long delay = device_.Queued();
    if (delay <= 0) return;
    windowLowest_ = std::min(windowLowest_, delay);
    const int64_t now = s_.clock.Now();
    if (now < windowEnds_) return;
    if (settled_) {
      if (const long step = windowLowest_ - lastWindowLowest_; lowest_ >= 0 && step > static_cast<long>(Frames(kStep)))
        lowest_ += step;
      if (lowest_ < 0 || windowLowest_ < lowest_)
        lowest_ = windowLowest_;
      else if (windowLowest_ > lowest_ + static_cast<long>(Frames(kDriftAllowed)))
        toDrop_ = static_cast<std::size_t>(windowLowest_ - lowest_);
    }
    settled_ = true;
    lastWindowLowest_ = windowLowest_;
    windowLowest_ = std::numeric_limits<long>::max();
    windowEnds_ = now + Ns(kWindow);
  }

  // The device (re)started: what its delay is to be is learnt again.
  void Restarted(int64_t now) {
    settled_ = false;
    lowest_ = -1;
    windowLowest_ = std::numeric_limits<long>::max();
    windowEnds_ = now + Ns(kWindow);
  }

  void Fail(const std::string &why) {
    Say(s_.settings.device, why);
    failed_ = true;
  }

  MonitorState &s_;
  SoundDevice &device_;
  const unsigned deviceHz_;
  const double gain_;  // per code step
  soxr_t soxr_ = nullptr;
  int64_t base_ = 0;  // board time of input sample 0 at the current rate
  uint64_t n_ = 0;    // input samples fed since base_
  double inHz_ = 1;
  uint16_t lastCode_ = kIdleCode;
  const Stretch *begun_ = nullptr;  // the stretch being played
  uint64_t next_ = 0;               // and its next sample
  int16_t lastOut_ = 0;
  std::size_t lead_;     // frames written before it starts, and after it runs dry
  bool leading_ = false;  // the lead after it ran dry is being written
  int64_t lag_ = 0;      // of the board time fed behind the board's
  long lowest_ = -1;     // the device's lowest delay seen since it started; -1: not yet
  long windowLowest_ = 0, lastWindowLowest_ = 0;
  int64_t windowEnds_ = 0;
  bool settled_ = false;  // past the first window since it started
  std::size_t toDrop_ = 0;
  bool failed_ = false;
  std::vector<float> input_ = std::vector<float>(4096);
  std::vector<int16_t> output_ = std::vector<int16_t>(16384);
  std::vector<int16_t> constant_ = std::vector<int16_t>(16384);
};

void RunMonitor(const std::shared_ptr<MonitorState> &shared) {
  std::string why;
  std::unique_ptr<SoundDevice> device =
      SoundDevice::Open(shared->settings, shared->settings.rateHz * static_cast<std::size_t>(kLead.count()) / 1000, why);
  int opening = kOpening;
  if (!device) {
    if (shared->state.compare_exchange_strong(opening, kOff)) Say(shared->settings.device, why);
  } else if (shared->state.compare_exchange_strong(opening, kRunning)) {
    shared->deviceHz.store(device->RateHz());
    Feeder(*shared, *device).Run();
    shared->state.store(kOff);
  }
  device.reset();
  shared->Closed();
  shared->clock.ThreadEnds();
}

} // namespace

Monitor::Monitor(MonitorSettings settings, Clock &clock) : shared_(std::make_shared<MonitorState>(std::move(settings), clock)) {
  if (shared_->settings.device.empty() || shared_->settings.device == "none") {
    shared_->state.store(kOff);
    return;
  }
}

void Monitor::Start() {
  if (thread_.joinable() || shared_->state.load() == kOff || shared_->stop.load()) return;
  SoundDevice::Quiet();
  shared_->openDeadline = shared_->clock.Now() + Ns(kOpenDeadline);
  shared_->wake = shared_->clock.MakeAlarm();
  shared_->clock.ThreadStarts();
  try {
    thread_ = StartThread(RunMonitor, shared_);
  } catch (...) {
    shared_->clock.ThreadEnds();
    throw;
  }
}

bool Monitor::Opening() const { return thread_.joinable() && shared_->state.load() == kOpening && !gaveUp_; }

Monitor::~Monitor() { Stop(); }

void Monitor::Stop() {
  shared_->stop.store(true);
  if (!thread_.joinable()) return;
  shared_->wake->Ring();
  // A thread that has closed the device is about to end, and is joined. One still
  // opening the device, or stuck in the sound library, is left behind: nothing waits
  // for a device that has not answered.
  std::unique_lock lock(shared_->closing);
  if (!gaveUp_ && shared_->state.load() != kOpening &&
      shared_->closed.wait_for(lock, kStopWait, [this] { return shared_->deviceClosed; })) {
    lock.unlock();
    thread_.join();
    shared_->ring.Free();  // nothing pushes once stopped
  } else {
    thread_.detach();
    leftBehind_ = true;
  }
}

bool Monitor::On() const { return shared_->state.load() != kOff && !shared_->stop.load(); }

Monitor::Counts Monitor::DropsAndPads() const { return {shared_->dropped.load(), shared_->padded.load()}; }

bool Monitor::TakesStretches() {
  const int state = shared_->state.load(std::memory_order_acquire);
  if (state == kOpening && thread_.joinable() && shared_->clock.Now() > shared_->openDeadline) {
    int opening = kOpening;
    if (shared_->state.compare_exchange_strong(opening, kOff)) {
      Say(shared_->settings.device, "no answer within half a second");
      gaveUp_ = true;
    }
    return false;
  }
  return On();
}

void Monitor::Push(Stretch stretch, const uint16_t *codes) {
  if (!TakesStretches()) return;
  // Not taken: the monitor's thread is behind or stuck, and this stretch is not heard.
  if (!shared_->ring.Push(stretch, codes) && !stretch.isCut)
    if (const unsigned hz = shared_->deviceHz.load()) shared_->dropped.fetch_add(AtDeviceRate(stretch.count, stretch.rateHz, hz));
}

void Monitor::Cut(int64_t atNs) { Push({atNs, 1, 0, 0, 0, false, true}, nullptr); }

void Monitor::Play(int64_t startNs, double rateHz, const uint16_t *codes, uint64_t count) {
  Push({startNs, rateHz, count, 0, 0, false}, codes);
}

void Monitor::Hold(int64_t startNs, double rateHz, uint16_t code, uint64_t count) {
  Push({startNs, rateHz, count, 0, code, true}, nullptr);
}

} // namespace board
