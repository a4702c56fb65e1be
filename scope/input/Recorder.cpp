#include "Recorder.h"

#include <alsa/asoundlib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "InputFile.h"

namespace scope {

using Clock = std::chrono::steady_clock;

struct Recorder::Shared {
  std::mutex lock;
  InputStatus status;
  Clock::time_point news = Clock::now();  // when the device last answered or delivered
  std::atomic<bool> stop{false};
  std::condition_variable ended;
  bool done = false;  // the thread is about to end

  // Failed, unless it already has or was given up on.
  void Fail(const std::string &why) {
    const std::lock_guard hold(lock);
    if (status.phase == InputStatus::kOpening || status.phase == InputStatus::kRecording) {
      status.phase = InputStatus::kFailed;
      status.failure = why;
    }
  }
};

namespace {

void Silent(const char *, int, const char *, int, const char *, ...) {}

struct Stored {
  InputFormat format;
  snd_pcm_format_t alsa;
  uint16_t tag, bits;  // as the WAV holds it
};
// The device's own format first: the widest of those it takes without converting.
constexpr Stored kStored[] = {
    {InputFormat::kS32, SND_PCM_FORMAT_S32_LE, capture::kPcm, 32},     {InputFormat::kS24, SND_PCM_FORMAT_S24_3LE, capture::kPcm, 24},
    {InputFormat::kS24, SND_PCM_FORMAT_S24_LE, capture::kPcm, 24},     {InputFormat::kS16, SND_PCM_FORMAT_S16_LE, capture::kPcm, 16},
    {InputFormat::kFloat, SND_PCM_FORMAT_FLOAT_LE, capture::kFloat, 32},
};
constexpr unsigned kUsualRateHz = 48000, kUsualChannels = 2;  // nearest the device's own
constexpr auto kWaitMs = 100;  // the longest the thread waits for the device at a time
constexpr auto kStopWait = std::chrono::seconds(1);

std::string Quoted(const std::string &pcm) { return "'" + pcm + "'"; }

struct Pcm {
  snd_pcm_t *pcm = nullptr;
  ~Pcm() {
    if (pcm) snd_pcm_close(pcm);
  }
};

struct Granted {
  Stored stored;
  unsigned rateHz, channels;
  snd_pcm_uframes_t buffer, period;  // frames
};

// The hardware settings asked for, or the nearest; false, with why, for what the device refuses.
bool Configure(snd_pcm_t *pcm, const InputRequest &request, Granted &granted, std::string &why) {
  snd_pcm_hw_params_t *hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  const std::string name = Quoted(request.pcm);
  int error = snd_pcm_hw_params_any(pcm, hw);
  if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error < 0) {
    why = name + ": cannot record interleaved frames (ALSA: " + snd_strerror(error) + ")";
    return false;
  }
  const Stored *chosen = nullptr;
  std::string takes;
  for (const Stored &stored : kStored) {
    if (snd_pcm_hw_params_test_format(pcm, hw, stored.alsa) != 0) continue;
    if (takes.find(NameOf(stored.format)) == std::string::npos) takes += (takes.empty() ? "" : ", ") + NameOf(stored.format);
    if (!chosen && (!request.format || *request.format == stored.format)) chosen = &stored;
  }
  if (!chosen) {
    why = name + (request.format ? " does not record " + NameOf(*request.format) + " samples" : " records none of 16, 24, 32-bit or float samples") +
          (takes.empty() ? "" : " (it records " + takes + ")");
    return false;
  }
  snd_pcm_hw_params_set_format(pcm, hw, chosen->alsa);
  unsigned channels = request.channels > 0 ? request.channels : kUsualChannels;
  error = request.channels > 0 ? snd_pcm_hw_params_set_channels(pcm, hw, channels) : snd_pcm_hw_params_set_channels_near(pcm, hw, &channels);
  if (error < 0) {
    unsigned low = 0, high = 0;
    snd_pcm_hw_params_get_channels_min(hw, &low);
    snd_pcm_hw_params_get_channels_max(hw, &high);
    why = name + " cannot record " + std::to_string(request.channels) + " channels (it records " + std::to_string(low) +
          (high > low ? " to " + std::to_string(high) : "") + ")";
    return false;
  }
  // The device's own rates only: nothing between it and the file resamples.
  unsigned rateHz = request.rateHz > 0 ? request.rateHz : kUsualRateHz;
  unsigned bufferUs = 500000, periodUs = 20000;  // half a second to ride out a busy machine
  snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
  if ((error = snd_pcm_hw_params_set_rate_near(pcm, hw, &rateHz, nullptr)) < 0 ||
      (error = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr)) < 0 ||
      (error = snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr)) < 0 || (error = snd_pcm_hw_params(pcm, hw)) < 0 ||
      (error = snd_pcm_prepare(pcm)) < 0 || (error = snd_pcm_start(pcm)) < 0) {
    why = name + ": cannot record " + NameOf(chosen->format) + ", " + std::to_string(channels) + " channels near " + std::to_string(rateHz) +
          " Hz (ALSA: " + snd_strerror(error) + ")";
    return false;
  }
  snd_pcm_uframes_t buffer = 0, period = 0;
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
  granted = {*chosen, rateHz, channels, buffer, period};
  return true;
}

// Where samples were lost, for the file's note.
std::string NoteOf(const std::string &pcm, const InputStatus &status, const std::string &where) {
  std::string note = "frelisk input " + Quoted(pcm) + "; ";
  if (status.overruns == 0) return note + "no samples lost";
  return note + LossLine(status) + ":" + where;
}

class Recording {
public:
  Recording(Recorder::Shared &shared, const InputRequest &request) : shared_(shared), request_(request) {}

  void Run() {
    Pcm device;
    int error = snd_pcm_open(&device.pcm, request_.pcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (error < 0) {
      device.pcm = nullptr;
      // ALSA says "No such file or directory" or "Invalid argument" for a device that is
      // not there, which reads like something else.
      const bool none = error == -ENOENT || error == -ENODEV || error == -ENXIO || error == -EINVAL;
      return shared_.Fail(Quoted(request_.pcm) + (none ? ": no capture device found by that name (ALSA: " : ": cannot open it (ALSA: ") +
                          snd_strerror(error) + ")");
    }
    std::string why;
    if (!Configure(device.pcm, request_, granted_, why)) return shared_.Fail(why);
    const capture::Encoding encoding{granted_.stored.tag, granted_.stored.bits, static_cast<uint16_t>(granted_.channels)};
    if (const int64_t frames = Limit(); frames > 0) {
      const uint64_t bytes = static_cast<uint64_t>(frames) * FileBytes();
      char asked[64];
      std::snprintf(asked, sizeof asked, "the %g s asked (%.1f MB)", request_.seconds, static_cast<double>(bytes) / 1e6);
      if (!RoomFor(request_.path, bytes, asked, why)) return shared_.Fail(why);
    }
    if (!file_.Create(request_.path, granted_.rateHz, encoding, NoteOf(request_.pcm, {}, {}), why)) return shared_.Fail(why);
    {
      const std::lock_guard hold(shared_.lock);
      if (shared_.status.phase != InputStatus::kOpening) return;  // given up on
      shared_.status.phase = InputStatus::kRecording;
      shared_.status.rateHz = granted_.rateHz;
      shared_.status.channels = granted_.channels;
      shared_.status.format = granted_.stored.format;
      shared_.news = Clock::now();
    }
    started_ = lastRead_ = Clock::now();
    if (!Read(device.pcm)) {
      file_.Close(why);  // what it holds is kept whole, where it can be
      return;
    }
    if (!file_.Close(why)) return shared_.Fail(why);
    const std::lock_guard hold(shared_.lock);
    if (shared_.status.phase == InputStatus::kRecording) shared_.status.phase = InputStatus::kFinished;
  }

private:
  // The frames asked for, or -1 for as many as come until stopped.
  int64_t Limit() const { return request_.seconds > 0 ? std::max<int64_t>(1, std::llround(request_.seconds * granted_.rateHz)) : -1; }
  std::size_t FileBytes() const { return granted_.stored.bits / 8u * granted_.channels; }  // of a frame

  // Reads until stopped or the frames asked for are in; false once it failed.
  bool Read(snd_pcm_t *pcm) {
    const int64_t limit = Limit();
    const std::size_t deviceBytes = snd_pcm_format_physical_width(granted_.stored.alsa) / 8 * granted_.channels;
    const std::size_t most = std::max(1u, granted_.rateHz / 10);
    std::vector<unsigned char> frames(most * deviceBytes);
    while (!shared_.stop.load() && (limit < 0 || written_ < limit)) {
      snd_pcm_uframes_t want = limit < 0 ? most : std::min<snd_pcm_uframes_t>(most, static_cast<snd_pcm_uframes_t>(limit - written_));
      if (!Paced(want)) continue;
      const int ready = snd_pcm_wait(pcm, kWaitMs);
      const snd_pcm_sframes_t got = ready < 0 ? ready : ready == 0 ? -EAGAIN : snd_pcm_readi(pcm, frames.data(), want);
      if (got == -EAGAIN || got == 0 || shared_.stop.load()) continue;
      if (got < 0) {
        if (!Recover(pcm, static_cast<int>(got))) return false;
        continue;
      }
      taken_ += got;
      const auto now = Clock::now();
      if (!paced_) LookForAHiddenOverrun(pcm, now);
      lastRead_ = now;
      const std::size_t bytes = Pack(frames.data(), static_cast<std::size_t>(got));
      std::string why;
      if (!NoteTheGap()) return false;
      if (!RoomFor(request_.path, bytes, "more of the recording", why) || !file_.Append(frames.data(), bytes, why)) {
        shared_.Fail(why);
        return false;
      }
      written_ += got;
      const std::lock_guard hold(shared_.lock);
      shared_.status.frames = written_;
      shared_.news = lastRead_;
    }
    return NoteTheGap();
  }

  // A device runs no further ahead of the clock than it may (kLeadSeconds, kFastest):
  // one with no clock of its own, which would deliver as fast as it is read, is read at
  // its rate. The frames to read are cut to what the clock allows; false, having waited
  // a little, while that is less than a period.
  bool Paced(snd_pcm_uframes_t &want) {
    const double since = std::chrono::duration<double>(Clock::now() - started_).count();
    const double allowed =
        (since * (1 + Recorder::kFastest) + Recorder::kLeadSeconds) * granted_.rateHz - static_cast<double>(taken_);
    if (allowed >= static_cast<double>(want)) return true;
    if (allowed >= static_cast<double>(std::min(want, granted_.period))) {
      want = static_cast<snd_pcm_uframes_t>(allowed);
      return true;
    }
    if (!paced_) {
      paced_ = true;
      const std::lock_guard hold(shared_.lock);
      shared_.status.paced = true;
    }
    const double wait = (static_cast<double>(std::min(want, granted_.period)) - allowed) / granted_.rateHz;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, kWaitMs / 1000.0)));
    return false;
  }

  // A sound server's plugin may drop what its buffer cannot hold and say nothing: after
  // a read that came late, frames that the clock says the device took, and that were
  // neither read nor are waiting, were lost. Only of a device that keeps time (not one
  // that delivers faster than it records), and beyond the jitter of its deliveries.
  void LookForAHiddenOverrun(snd_pcm_t *pcm, Clock::time_point now) {
    const double late = std::chrono::duration<double>(now - lastRead_).count() * granted_.rateHz;
    const snd_pcm_sframes_t waiting = std::max<snd_pcm_sframes_t>(0, snd_pcm_avail_update(pcm));
    const double lag = std::chrono::duration<double>(now - started_).count() * granted_.rateHz - static_cast<double>(taken_ + waiting);
    const auto buffer = static_cast<double>(granted_.buffer), jitter = std::max(granted_.rateHz / 20.0, 2.0 * static_cast<double>(granted_.period));
    const bool keepsTime = lag_ > -buffer - jitter;
    if (lagKnown_ && keepsTime && late > buffer / 2 && lag - lag_ > jitter) {
      CountLoss(std::llround(lag - lag_));
      taken_ += std::llround(lag - lag_);
    }
    lag_ = lag;
    lagKnown_ = true;
  }

  // Frames lost, in the overrun they belong to.
  void CountLoss(int64_t lost) {
    gapLost_ += lost;
    {
      const std::lock_guard hold(shared_.lock);
      if (!gapping_) ++shared_.status.overruns;
      shared_.status.lost += lost;
    }
    if (!gapping_) where_ += " after sample " + std::to_string(written_);
    gapping_ = true;
  }

  // Frames of 24-bit samples in four bytes, into three as the WAV holds them; the bytes.
  std::size_t Pack(unsigned char *frames, std::size_t count) const {
    const std::size_t samples = count * granted_.channels;
    if (granted_.stored.alsa != SND_PCM_FORMAT_S24_LE) return samples * granted_.stored.bits / 8;
    for (std::size_t i = 0; i < samples; ++i) std::memmove(frames + 3 * i, frames + 4 * i, 3);
    return 3 * samples;
  }

  // After an overrun or a suspend, recording goes on, the overrun counted and, once the
  // device delivers again, noted with the frames lost; false, said, for a device that
  // failed or is gone. One that overruns again before it delivers is in the same overrun,
  // and is given up on once it has delivered nothing for the owner's patience.
  bool Recover(snd_pcm_t *pcm, int error) {
    if (error != -EPIPE && error != -ESTRPIPE) {
      const bool gone = error == -ENODEV || error == -EBADFD || error == -EIO || error == -ENOTTY;
      shared_.Fail(Quoted(request_.pcm) + (gone ? " is gone (ALSA: " : " stopped delivering (ALSA: ") + snd_strerror(error) + ")");
      return false;
    }
    if (gapping_) std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs / 10));  // not asked again at once
    int again = 0;
    if (error == -ESTRPIPE)
      while ((again = snd_pcm_resume(pcm)) == -EAGAIN && !shared_.stop.load()) snd_pcm_wait(pcm, kWaitMs);
    if (error == -EPIPE || again < 0) again = snd_pcm_prepare(pcm);
    if (again >= 0) again = snd_pcm_start(pcm);
    if (again < 0) {
      shared_.Fail(Quoted(request_.pcm) + ": cannot go on after an overrun (ALSA: " + snd_strerror(again) + ")");
      return false;
    }
    // What the device took since the last read, or the last restart, is lost, about.
    const auto now = Clock::now();
    const auto lost = std::llround(std::chrono::duration<double>(now - (gapping_ ? restarted_ : lastRead_)).count() * granted_.rateHz);
    restarted_ = now;
    CountLoss(lost);
    lagKnown_ = false;  // the device's count starts again
    started_ = now;
    taken_ = 0;
    return true;
  }

  // The overrun the device came out of, in the file's note; false, said, when it cannot
  // be written.
  bool NoteTheGap() {
    if (!gapping_) return true;
    gapping_ = false;
    where_ += " about " + std::to_string(gapLost_) + ";";
    gapLost_ = 0;
    InputStatus now;
    {
      const std::lock_guard hold(shared_.lock);
      now = shared_.status;
    }
    std::string why;
    if (file_.Note(NoteOf(request_.pcm, now, where_), why)) return true;
    shared_.Fail(why);
    return false;
  }

  Recorder::Shared &shared_;
  const InputRequest &request_;
  Granted granted_{};
  InputFile file_;
  int64_t written_ = 0;
  Clock::time_point started_, lastRead_, restarted_;
  int64_t taken_ = 0;  // frames read since the device started, and those found lost
  bool paced_ = false;  // it delivered faster than real time
  double lag_ = 0;     // frames the clock says the device took beyond those, at the last read
  bool lagKnown_ = false;
  bool gapping_ = false;  // in an overrun: restarted, and nothing delivered since
  int64_t gapLost_ = 0;   // frames lost in it
  std::string where_;  // the overruns, for the note
};

void Record(const std::shared_ptr<Recorder::Shared> &shared, const InputRequest &request) {
  Recording(*shared, request).Run();
  const std::lock_guard hold(shared->lock);
  shared->done = true;
  shared->ended.notify_all();
}

} // namespace

std::optional<InputFormat> InputFormatNamed(const std::string &name) {
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "S16") return InputFormat::kS16;
  if (upper == "S24") return InputFormat::kS24;
  if (upper == "S32") return InputFormat::kS32;
  if (upper == "FLOAT") return InputFormat::kFloat;
  return std::nullopt;
}

std::string NameOf(InputFormat format) {
  switch (format) {
  case InputFormat::kS16: return "16-bit";
  case InputFormat::kS24: return "24-bit";
  case InputFormat::kS32: return "32-bit";
  case InputFormat::kFloat: return "32-bit float";
  }
  return {};
}

std::string GrantedLine(const InputRequest &request, const InputStatus &status) {
  std::string line = Quoted(request.pcm) + " records " + std::to_string(status.rateHz) + " Hz, " + std::to_string(status.channels) +
                     (status.channels == 1 ? " channel, " : " channels, ") + NameOf(status.format);
  if (request.rateHz > 0 && request.rateHz != status.rateHz) line += ", not the " + std::to_string(request.rateHz) + " Hz asked";
  return line;
}

std::string LossLine(const InputStatus &status) {
  if (status.overruns == 0) return {};
  return std::to_string(status.overruns) + (status.overruns == 1 ? " overrun" : " overruns") + ", about " + std::to_string(status.lost) +
         " samples lost";
}

std::string PacedLine(const InputRequest &request, const InputStatus &status) {
  if (!status.paced) return {};
  return Quoted(request.pcm) + " delivers faster than real time (a device with no clock of its own?): it is read at its " +
         std::to_string(status.rateHz) + " Hz";
}

Recorder::Recorder(InputRequest request) : request_(std::move(request)), shared_(std::make_shared<Shared>()) {
  // What the sound library would print itself goes nowhere: the status says what went wrong.
  static const int quiet = snd_lib_error_set_handler(Silent);
  (void)quiet;
  if (request_.path.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "frelisk-input-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      shared_->Fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
      return;
    }
    folder_ = pattern;
    request_.path = folder_ + "/input.wav";
  }
  thread_ = std::thread(Record, shared_, request_);
}

Recorder::~Recorder() {
  Stop();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

InputStatus Recorder::Poll() {
  const std::lock_guard hold(shared_->lock);
  InputStatus &status = shared_->status;
  const bool waiting = status.phase == InputStatus::kOpening || status.phase == InputStatus::kRecording;
  if (waiting && Clock::now() - shared_->news > kPatience) {
    const std::string seconds = std::to_string(kPatience.count() / 1000) + " s";
    status.failure = Quoted(request_.pcm) + (status.phase == InputStatus::kOpening ? ": no answer within " + seconds
                                                                                     : " delivered nothing for " + seconds + " (a sound server stalled or gone?)");
    status.phase = InputStatus::kFailed;
    shared_->stop.store(true);
  }
  return status;
}

void Recorder::AskToStop() { shared_->stop.store(true); }

void Recorder::Stop() {
  AskToStop();
  if (!thread_.joinable()) return;
  std::unique_lock hold(shared_->lock);
  if (shared_->ended.wait_for(hold, kStopWait, [this] { return shared_->done; })) {
    hold.unlock();
    thread_.join();
  } else {
    thread_.detach();
  }
}

} // namespace scope
