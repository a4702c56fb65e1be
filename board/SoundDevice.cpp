/*
 * Opens an ALSA playback stream, writes 16-bit mono frames to it and reports how many are still
 * queued. Open gives back a configured device, or null with the reason in why. Write turns ALSA's
 * negative results into a Written: an underrun sets ranDry, a failure that recovery cannot mend
 * fills error, and the caller passes again whatever was not taken.
 */
#include "SoundDevice.h"

#include <alsa/asoundlib.h>

#include <cerrno>

namespace board {

namespace {
void Silent(const char *, int, const char *, int, const char *, ...) {}
} // namespace

void SoundDevice::Quiet() { snd_lib_error_set_handler(Silent); }

std::unique_ptr<SoundDevice> SoundDevice::Open(const MonitorSettings &settings, std::string &why) {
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
  // From here the object owns pcm, so a failed setup below closes it through the destructor.
  std::unique_ptr<SoundDevice> device(new SoundDevice(pcm, settings.rateHz));
  snd_pcm_hw_params_t *hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  // At 48000 Hz this asks for 4800 frames of buffer and 480 per period.
  snd_pcm_uframes_t buffer = settings.rateHz / 10, period = settings.rateHz / 100;
  // The chain stops at the first failure, kept in error. With ALSA's own rate conversion off,
  // rateHz_ may end up other than asked, so callers must use RateHz().
  if ((error = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (error = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16)) < 0 ||
      (error = snd_pcm_hw_params_set_channels(pcm, hw, 1)) < 0 ||
      (error = snd_pcm_hw_params_set_rate_resample(pcm, hw, 0)) < 0 ||
      (error = snd_pcm_hw_params_set_rate_near(pcm, hw, &device->rateHz_, nullptr)) < 0 ||
      (error = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 ||
      (error = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
      (error = snd_pcm_hw_params(pcm, hw)) < 0) {
    why = "cannot play 16-bit mono near " + std::to_string(settings.rateHz) + " Hz: " + snd_strerror(error);
    return nullptr;
  }
  return device;
}

SoundDevice::~SoundDevice() { snd_pcm_close(pcm_); }

SoundDevice::Written SoundDevice::Write(const int16_t *frames, std::size_t count) {
  snd_pcm_sframes_t written = snd_pcm_writei(pcm_, frames, count);
  if (written == -EPIPE) {
    if (snd_pcm_prepare(pcm_) < 0) return {0, false, "cannot restart after an underrun"};
    return {0, true, {}};
  }
  // A successful recovery gives 0, which is returned as zero frames without an error, so the
  // caller tries again.
  if (written < 0) written = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
  if (written < 0) return {0, false, snd_strerror(static_cast<int>(written))};
  return {static_cast<std::size_t>(written), false, {}};
}

long SoundDevice::Queued() {
  snd_pcm_sframes_t delay = 0;
  return snd_pcm_delay(pcm_, &delay) < 0 || delay < 0 ? 0 : delay;
}

} // namespace board
