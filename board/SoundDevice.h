// The computer's sound output, as the monitor uses it: an ALSA device opened for 16-bit
// mono near the asked rate, written to in blocking calls.
#ifndef BOARD_SOUNDDEVICE_H
#define BOARD_SOUNDDEVICE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "MonitorSettings.h"

typedef struct _snd_pcm snd_pcm_t;

namespace board {

class SoundDevice {
public:
  // The device, or null and why not. It starts playing once it holds leadFrames (or its
  // buffer less a period, if that is less), and wakes a writer when a period has room.
  static std::unique_ptr<SoundDevice> Open(const MonitorSettings &settings, std::size_t leadFrames, std::string &why);
  // Plays out what was written, then closes.
  ~SoundDevice();
  SoundDevice(const SoundDevice &) = delete;
  SoundDevice &operator=(const SoundDevice &) = delete;

  unsigned RateHz() const { return rateHz_; }
  std::size_t BufferFrames() const { return buffer_; }
  std::size_t PeriodFrames() const { return period_; }
  std::size_t LeadFrames() const { return lead_; }

  struct Written {
    std::size_t frames = 0;
    bool ranDry = false;  // it had run dry, and was started again: it needs a new lead
    std::string error;    // it failed
  };
  // Writes some or all of the frames.
  Written Write(const int16_t *frames, std::size_t count);
  // Frames written and not yet heard, the sound server's share included; 0 when it cannot
  // say (a device without a clock, such as a file).
  long Queued();

  // What the sound library would print itself goes nowhere: the monitor says what went
  // wrong, in one line.
  static void Quiet();

private:
  SoundDevice(snd_pcm_t *pcm, unsigned rateHz) : pcm_(pcm), rateHz_(rateHz) {}
  void PlayOut();

  snd_pcm_t *pcm_;
  unsigned rateHz_;
  std::size_t buffer_ = 0, period_ = 0, lead_ = 0;
  int16_t last_ = 0;  // the last frame written
};

} // namespace board

#endif
