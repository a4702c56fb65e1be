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
#include <mutex>
#include <thread>
#include <vector>

namespace board {

namespace {

using std::chrono::milliseconds;

// The board time fed to the resampler trails the board by kInputLag, so that a stretch
// handed over when it starts playing is there in time; the device is kept kQueued
// ahead of what it plays. Together with one kPeriod and the resampler's own delay, what
// is heard is about 85 ms behind the board. A device whose clock runs slow is let fall
// behind by kDriftAllowed before samples are dropped.
constexpr milliseconds kInputLag{30};
constexpr milliseconds kQueued{40};
constexpr milliseconds kPeriod{10};
constexpr milliseconds kDriftAllowed{30};
constexpr milliseconds kStopWait{300};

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
        gain_(std::pow(10.0, s_.settings.levelDb / 20) / 32768) {}
  ~Feeder() {
    if (soxr_) soxr_delete(soxr_);
  }

  // Returns when asked to stop, or when the device fails.
  void Run() {
    WriteConstant(Frames(kQueued), 0);
    // A device slow to open makes the first sound late rather than cut.
    int64_t from = s_.clock.Now() - Ns(kInputLag);
    if (const Stretch *first = s_.ring.Front()) from = std::min(from, first->startNs);
    SetCursor(from, deviceHz_);
    while (!failed_ && !s_.stop.load()) {
      s_.wake->WaitUntil(s_.clock.Now() + Ns(kPeriod));
      Advance(s_.clock.Now() - Ns(kInputLag));
      KeepToTheBoardsTime();
    }
    // Play out what was handed over.
    if (!failed_) Advance(EndOfQueued());
    if (!failed_) Flush();
  }

private:
  uint64_t Frames(milliseconds ms) const { return static_cast<uint64_t>(ms.count()) * deviceHz_ / 1000; }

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
      else
        PlayFront(*stretch, count, target);
    }
  }

  // What of the front stretch's first count samples falls before board time target,
  // from the cursor on.
  void PlayFront(const Stretch &stretch, uint64_t count, int64_t target) {
    if (stretch.rateHz != inHz_ || !soxr_) Resample(stretch.rateHz);
    const auto first = static_cast<uint64_t>(
        std::max<int64_t>(0, std::llround((CursorNs() - stretch.startNs) * stretch.rateHz / 1e9)));
    if (first >= count) {
      // Late: what a held stretch holds has been heard already; a frame is lost.
      if (!stretch.isHold) s_.dropped.fetch_add(AtDeviceRate(count, stretch.rateHz, deviceHz_));
      return EndFront(stretch, count);
    }
    if (&stretch != begun_) {
      begun_ = &stretch;
      if (!stretch.isHold) s_.dropped.fetch_add(AtDeviceRate(first, stretch.rateHz, deviceHz_));  // its late start
    }
    const uint64_t take = std::min(count - first, SamplesUntil(target));
    if (stretch.isHold) {
      FeedConstant(stretch.held, take);
    } else {
      FeedCodes(stretch.firstCode + first, take);
      s_.ring.Release(stretch.firstCode + first + take);  // room for more
    }
    if (first + take == count) EndFront(stretch, count);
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
    if (soxr_ && until - CursorNs() > Ns(kQueued))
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
      if (written.ranDry) Pad(Frames(kQueued));  // a new lead, which is padding
      frames += written.frames;
      count -= written.frames;
    }
  }

  void Pad(uint64_t count) {
    s_.padded.fetch_add(count);
    WriteConstant(count, lastOut_);
  }

  // A device with a clock of its own that runs slower than the board's fills up, and
  // the excess is dropped; one that runs faster empties, and gets padding. (Devices
  // without a clock, such as files, report no delay.)
  void KeepToTheBoardsTime() {
    const long delay = device_.Queued();
    if (delay <= 0) return;
    const auto queued = static_cast<long>(Frames(kQueued));
    if (delay > queued + static_cast<long>(Frames(kDriftAllowed)))
      toDrop_ = static_cast<std::size_t>(delay - queued);
    else if (delay < queued / 2)
      Pad(static_cast<uint64_t>(queued - delay));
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
  int16_t lastOut_ = 0;
  std::size_t toDrop_ = 0;
  bool failed_ = false;
  std::vector<float> input_ = std::vector<float>(4096);
  std::vector<int16_t> output_ = std::vector<int16_t>(16384);
  std::vector<int16_t> constant_ = std::vector<int16_t>(16384);
};

void RunMonitor(const std::shared_ptr<MonitorState> &shared) {
  std::string why;
  std::unique_ptr<SoundDevice> device = SoundDevice::Open(shared->settings, why);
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
