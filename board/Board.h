// The simulated board behind the driver's C calls.
//
// Output runs on the board's own clock. A stream's sample k plays at
// start + k / rate, where start is the arrival of its first frame and k counts every
// sample queued so far, held ones included: deadlines are absolute and never drift.
// The board has a FIFO of a fixed number of samples. A frame call returns as soon as
// the frame's last sample fits in it, and sleeps (never spins) while it does not. If
// the FIFO has run dry when a frame arrives, that is an underrun: the output held its
// last code meanwhile, and those held samples count as played.
// A close lets the frame that is playing finish, discards the frames queued behind
// it, and so returns within one frame's play time.
// Each stretch reaches the sound monitor when it is queued, stamped with its start, and
// the capture when it starts playing, on the board's own timeline: a thread of the
// board's, running while a capture is written, writes it then, whether or not a call
// is under way.
// Rates from kMinRateHz to kMaxRateHz are taken; within them no conversion between
// time and samples can overflow. Nothing the board keeps grows with a rate or a gap.
// The analog output is modelled by the recorder, a piece at a time, from a queue of the
// stretches that have started: at most kAnalogBehindSeconds of codes (and at most
// kMostAnalogCodes) wait there; a stretch that finds no room is not modelled, and its
// output is NaN in the file. What the model has not reached when a close returns or the
// board shuts down is not modelled either.
#ifndef BOARD_BOARD_H
#define BOARD_BOARD_H

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Analog.h"
#include "Capture.h"
#include "Clock.h"
#include "Config.h"
#include "Monitor.h"
#include <quorvel/Quorvel.h>

namespace board {

inline constexpr double kMinRateHz = 1e3;
inline constexpr double kMaxRateHz = 1e8;
inline constexpr double kAnalogBehindSeconds = 3;
inline constexpr uint64_t kMostAnalogCodes = uint64_t{1} << 25;  // 64 MiB of them

class Board {
public:
  Board(Config config, Clock &clock);
  ~Board();

  // Ends any stream as a close would and unplugs every board: later calls answer 1.
  void Shutdown();
  // The sound monitor's thread starts with the first call, and opens the device.
  void StartMonitor() { monitor_.Start(); }
  bool MonitorOpening() const { return monitor_.Opening(); }
  // Whether a thread of the board's may be stuck in the sound library.
  bool ThreadMayBeStuck() const { return monitor_.ThreadMayBeStuck(); }

  uint32_t GetDevices();
  int32_t QueryDeviceInfo(int32_t index, uint32_t *productId, int32_t *nameLength, char *name);
  int32_t SetBoardRange(int32_t index, int32_t rangeCode);
  int32_t OutputProcess(int32_t index, const double *rateHz, uint32_t count, const uint16_t *codes);
  int32_t OutputOpen(int32_t index, const double *rateHz);
  int32_t OutputFrameRaw(int32_t index, uint32_t count, const uint16_t *codes);
  int32_t OutputClose(int32_t index, uint32_t flags);

  struct StreamStats {
    uint64_t frames = 0, samples = 0;  // accepted
    uint64_t framesDiscarded = 0, samplesDiscarded = 0;  // of those, never played: queued at the close
    uint64_t underruns = 0, heldSamples = 0, statusErrors = 0;
    int32_t answeredBy = 0;  // the board that the stream's index named
  };
  // The stream that is open, or else the last one closed.
  const StreamStats &Stats() const { return stats_; }
  // Codes queued for the analog model and not yet modelled; and those, since the load,
  // that it never models.
  uint64_t AnalogBehind();
  uint64_t AnalogNotModelled();

private:
  // A stretch of output waiting in the FIFO: a frame's codes, or a held code.
  struct Pending {
    uint64_t start = 0;  // first sample, counted from the stream's start
    uint64_t count = 0;
    std::vector<uint16_t> codes;  // copied only while capturing
    uint16_t held = 0;
    bool isHold = false;
  };

  // Boards plugged in or out: the board list read again from its file, if it changed.
  void Replug();
  // The mask and the probe's board, for the boards there are now.
  void Plugged();
  // The board that an index names, or null: 0 to 31 as configured, -3 as the probe says.
  const BoardSpec *Find(int32_t index) const;
  // The board index that an index names: -3 as the probe says; -1 for none.
  int32_t Resolve(int32_t index) const;
  // Whether the board that opened the stream is still plugged in: not gone, not
  // replaced by another product.
  bool StreamBoardHere() const;
  // Whether index names the board with the open stream.
  bool OpenOn(int32_t index) const;
  // Answers a failing call's status, counted while a stream is open.
  int32_t Refuse(int32_t status);
  int64_t TimeOfSample(uint64_t sample) const;
  // Puts a stretch in the FIFO, and hands it to the monitor.
  void Queue(Pending stretch, const uint16_t *codes);
  // Writes the stretches that have started playing by now to the capture.
  void CommitStarted(int64_t now);
  // The board's timeline while a capture is written: each stretch as it starts.
  void StartRecorder();
  void Record();
  void StopRecorder();
  void PrintStats();
  // Keeps a stretch's copy of its codes for the next frame: no allocation per frame.
  void Recycle(Pending &p);
  bool Capturing() const { return capture_.Enabled() || analogOn_; }
  // A stretch for the analog output: its codes, or its held code; or codes that are not
  // modelled, NaN in the file.
  struct AnalogStretch {
    double rate = 0;
    std::vector<uint16_t> codes;
    uint16_t held = 0;
    uint64_t count = 0;
    bool modelled = true;
  };
  // Queues a stretch for the model, or, with no room for it, a gap.
  void QueueAnalog(double rate, const uint16_t *codes, uint16_t held, uint64_t count);
  // A gap at the queue's end (or its front), one with a gap beside it at its rate.
  void QueueGap(double rate, uint64_t count, std::deque<AnalogStretch> &queue, bool atFront = false);
  // What the model has not reached is left as a gap, written only if output follows it.
  void CutAnalog();
  // Models the next piece of the stretches waiting, outside the timeline's lock: its cost
  // never holds up a call. False when there was none.
  bool ModelAnalogPiece();
  // At machine speed a call returns once what has started is captured and modelled: the
  // model is never behind, and a reader of the analog file finds it there.
  void KeepUpAtMachineSpeed();

  Config config_;
  Clock &clock_;
  Monitor monitor_;
  // What the calls and the recorder share: pending_, capture_, the analog queue and its
  // counts, spare_, committedEnd_, and the stream's start_ and rate_ that time them.
  // Nobody sleeps holding it.
  std::mutex timeline_;
  Capture capture_;
  std::deque<AnalogStretch> analogPending_;
  uint64_t analogBehind_ = 0;  // codes to model, queued or being modelled
  uint64_t analogNotModelled_ = 0, analogNotModelledAtOpen_ = 0;
  bool analogCut_ = false;    // the rest of the stretch being modelled is a gap
  bool saidNotModelled_ = false;
  // The analog output and the stretch it is modelling; taken before the timeline where
  // both are.
  std::mutex analogLock_;
  AnalogOutput analog_;
  AnalogStretch modelling_;
  uint64_t modelled_ = 0;  // of its codes
  bool analogOn_ = false;  // as configured: set once
  std::unique_ptr<Alarm> recorderAlarm_;
  std::thread recorder_;
  bool stopRecorder_ = false;
  uint32_t mask_ = 0;
  uint32_t gone_ = 0;        // boards that vanished: never listed again
  std::string boardsText_;   // the board file as last read

  bool open_ = false;
  bool started_ = false;
  int32_t streamIndex_ = 0;
  int32_t streamBoard_ = 0;  // the board that opened it, and its product
  uint32_t streamProduct_ = 0;
  double rate_ = 0;
  int64_t start_ = 0;
  uint64_t queued_ = 0;     // samples queued since the start, held ones included
  uint64_t committedEnd_ = 0;  // end of the last stretch handed to the capture
  uint16_t lastCode_ = kIdleCode;
  std::deque<Pending> pending_;
  std::vector<std::vector<uint16_t>> spare_;  // at most as many as were ever pending at once
  StreamStats stats_;
  Monitor::Counts monitorAtOpen_;
  uint64_t framesSinceLoad_ = 0;
};

} // namespace board

#endif
