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
  // The device, or null and why not.
  static std::unique_ptr<SoundDevice> Open(const MonitorSettings &settings, std::string &why);
  ~SoundDevice();
  SoundDevice(const SoundDevice &) = delete;
  SoundDevice &operator=(const SoundDevice &) = delete;

  unsigned RateHz() const { return rateHz_; }

  struct Written {
    std::size_t frames = 0;
    bool ranDry = false;  // it had run dry, and was started again: it needs a new lead
    std::string error;    // it failed
  };
  // Writes some or all of the frames.
  Written Write(const int16_t *frames, std::size_t count);
  // Frames queued in it; 0 when it cannot say (a device without a clock, such as a file).
  long Queued();

  // What the sound library would print itself goes nowhere: the monitor says what went
  // wrong, in one line.
  static void Quiet();

private:
  SoundDevice(snd_pcm_t *pcm, unsigned rateHz) : pcm_(pcm), rateHz_(rateHz) {}
  snd_pcm_t *pcm_;
  unsigned rateHz_;
};

} // namespace board

#endif
