// The board's sound monitor: everything the board outputs is also played through the
// computer's sound output (an ALSA device), resampled from the board's rate to the
// device's.
//
// The board never waits for it. Each stretch of output (a frame, a play-once buffer,
// a held code) goes into a lock-free single-producer, single-consumer ring when it is
// queued, stamped with the board time at which it starts playing; if the ring is full,
// the stretch is not heard. A close says where it cut the stream. A thread of the
// monitor's own opens the device, resamples and writes. It plays board time t at about
// t + 140 ms and what the sound server holds, whatever the board's caller does
// meanwhile: late stretches are cut, gaps hold the last code (as the board's output
// does), and when the device's clock drifts from the board's, samples are dropped, or
// padded after it runs dry, to stay within that bound. The first sound waits for a
// device slow to open, rather than being cut; what was written is heard before the
// device closes.
//
// No sound is not a failure: a device that cannot be opened, fails, or does not
// answer within kOpenDeadline gets one line on standard error, and the board goes on
// silently. A thread stuck in the sound library is left behind, never joined.
#ifndef BOARD_MONITOR_H
#define BOARD_MONITOR_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "Clock.h"
#include "MonitorSettings.h"
#include "StretchRing.h"

namespace board {

// What the output holds before it has played anything: the middle of the swing.
inline constexpr uint16_t kIdleCode = 32767;

// What the board's calls and the monitor's thread share; the monitor's own business.
struct MonitorState;

class Monitor {
public:
  static constexpr std::chrono::milliseconds kOpenDeadline{500};

  // The monitor keeps time by the board's clock, which outlives it.
  Monitor(MonitorSettings settings, Clock &clock);
  // Starts the monitor's thread, which opens the device; the first call does.
  void Start();
  // Whether the thread is opening the device, and may not have answered yet.
  bool Opening() const;
  // Stop().
  ~Monitor();
  Monitor(const Monitor &) = delete;
  Monitor &operator=(const Monitor &) = delete;

  // Whether stretches are taken: the device is open, or being opened.
  bool On() const;

  // The stretch that starts playing at board time startNs (steady clock, ns).
  void Play(int64_t startNs, double rateHz, const uint16_t *codes, uint64_t count);
  void Hold(int64_t startNs, double rateHz, uint16_t code, uint64_t count);
  // Of the stretches handed over so far, nothing plays from board time atNs on.
  void Cut(int64_t atNs);

  // Samples at the device's rate left out, or added, to keep to the board's time.
  struct Counts {
    uint64_t dropped = 0, padded = 0;
  };
  Counts DropsAndPads() const;

  // Plays out what has been handed over and closes the device, waiting for that a
  // short while at most.
  void Stop();
  // Whether the thread is stuck in the sound library (a device that did not answer), or
  // was left behind by Stop: the code it runs must then stay loaded.
  bool ThreadMayBeStuck() const { return gaveUp_ || leftBehind_; }

private:
  void Push(Stretch stretch, const uint16_t *codes);
  // Says once that the device did not answer in time, if so; true while it may be heard.
  bool TakesStretches();

  std::shared_ptr<MonitorState> shared_;  // also held by the thread, which may outlive this
  std::thread thread_;
  bool leftBehind_ = false;
  bool gaveUp_ = false;  // on a device that did not answer
};

} // namespace board

#endif
