#include "SoundDevice.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

namespace board {

namespace {
void Silent(const char *, int, const char *, int, const char *, ...) {}
} // namespace

void SoundDevice::Quiet() { snd_lib_error_set_handler(Silent); }

std::unique_ptr<SoundDevice> SoundDevice::Open(const MonitorSettings &settings, std::size_t leadFrames, std::string &why) {
  snd_pcm_t *pcm = nullptr;
  int error = snd_pcm_open(&pcm, settings.device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  // ALSA says "No such file or directory" or "Invalid argument" for a card or device
  // that is not there, which reads like something else.
  if (error == -ENOENT || error == -ENODEV || error == -ENXIO || error == -EINVAL) {
    why = std::string("no sound device found by that name (ALSA: ") + snd_strerror(error) + ")";
    return nullptr;
  }
  if (error < 0) {
    why = snd_strerror(error);
    return nullptr;
  }
  std::unique_ptr<SoundDevice> device(new SoundDevice(pcm, settings.rateHz));
  snd_pcm_hw_params_t *hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  // A buffer of 200 ms, of which the monitor fills what the device needs: room for a sound
  // server that takes large quanta at a time. Periods of 20 ms: PipeWire's plugin, forced
  // to a quantum of 4096, plays what it is given twice over with 10 ms ones.
  snd_pcm_uframes_t buffer = settings.rateHz / 5, period = settings.rateHz / 50;
  if ((error = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (error = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16)) < 0 ||
      (error = snd_pcm_hw_params_set_channels(pcm, hw, 1)) < 0 ||
      (error = snd_pcm_hw_params_set_rate_resample(pcm, hw, 0)) < 0 ||
      (error = snd_pcm_hw_params_set_rate_near(pcm, hw, &device->rateHz_, nullptr)) < 0 ||
      (error = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 ||
      (error = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
      (error = snd_pcm_hw_params(pcm, hw)) < 0 ||
      (error = snd_pcm_hw_params_get_buffer_size(hw, &buffer)) < 0 ||
      (error = snd_pcm_hw_params_get_period_size(hw, &period, nullptr)) < 0) {
    why = "cannot play 16-bit mono near " + std::to_string(settings.rateHz) + " Hz: " + snd_strerror(error);
    return nullptr;
  }
  device->buffer_ = buffer;
  device->period_ = std::min(period, buffer / 2);  // so that a lead and a period fit
  device->lead_ = std::min(leadFrames, buffer - device->period_);
  // Started at once, as by default, a sound server plays a frame and runs dry.
  snd_pcm_sw_params_t *sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if ((error = snd_pcm_sw_params_current(pcm, sw)) < 0 ||
      (error = snd_pcm_sw_params_set_start_threshold(pcm, sw, device->lead_)) < 0 ||
      (error = snd_pcm_sw_params_set_avail_min(pcm, sw, device->period_)) < 0 ||
      (error = snd_pcm_sw_params(pcm, sw)) < 0) {
    why = std::string("cannot set when it starts: ") + snd_strerror(error);
    return nullptr;
  }
  return device;
}

// Closing drops what the device and its server hold, and draining may wait for ever on a
// server that stops answering: the device is fed its last frame, without blocking, until
// what it held when the close began has been heard, and for no longer than that takes.
void SoundDevice::PlayOut() {
  const long held = Queued();
  if (held <= 0 || snd_pcm_nonblock(pcm_, 1) < 0) return;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::microseconds((held + 3 * static_cast<long>(period_)) * 1'000'000LL / rateHz_);
  std::array<int16_t, 1024> last;
  last.fill(last_);
  // Heard since the start: held + fed - Queued().
  for (long fed = 0; fed < Queued() && Clock::now() < deadline;) {
    const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, last.data(), std::min(last.size(), period_));
    if (written == -EAGAIN)
      snd_pcm_wait(pcm_, 10);
    else if (written < 0)
      return;  // run dry or failed: nothing is left to hear
    else
      fed += written;
  }
}

SoundDevice::~SoundDevice() {
  PlayOut();
  snd_pcm_close(pcm_);
}

SoundDevice::Written SoundDevice::Write(const int16_t *frames, std::size_t count) {
  snd_pcm_sframes_t written = snd_pcm_writei(pcm_, frames, count);
  if (written == -EPIPE) {
    if (snd_pcm_prepare(pcm_) < 0) return {0, false, "cannot restart after an underrun"};
    return {0, true, {}};
  }
  if (written < 0) written = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
  if (written < 0) return {0, false, snd_strerror(static_cast<int>(written))};
  if (written > 0) last_ = frames[written - 1];
  return {static_cast<std::size_t>(written), false, {}};
}

long SoundDevice::Queued() {
  snd_pcm_sframes_t delay = 0;
  return snd_pcm_delay(pcm_, &delay) < 0 || delay < 0 ? 0 : delay;
}

} // namespace board
