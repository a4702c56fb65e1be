#include "Board.h"
#include "Thread.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace board {

Board::Board(Config config, Clock &clock)
    : config_(std::move(config)), clock_(clock), monitor_(config_.monitor, clock), capture_(config_.capturePath),
      analog_(config_.analogCapturePath, config_.analog), analogOn_(analog_.Enabled()) {
  if (!config_.boardsFile.empty()) Replug();
  Plugged();
}

void Board::Plugged() {
  mask_ = 0;
  for (int i = 0; i < QUORVEL_DEVICE_COUNT; ++i)
    if (config_.boards[static_cast<std::size_t>(i)]) mask_ |= 1u << i;
  mask_ &= ~gone_;
  if (config_.probeAnswersLowest) config_.probeAnswersAs = LowestBoard(config_.boards);
}

void Board::Replug() {
  constexpr std::size_t kMostBytes = 1 << 16;  // far more than 32 boards need
  std::string text;
  if (std::FILE *file = std::fopen(config_.boardsFile.c_str(), "re")) {
    text.resize(kMostBytes);
    text.resize(std::fread(text.data(), 1, kMostBytes, file));
    std::fclose(file);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text == boardsText_) return;
  boardsText_ = text;
  std::string error;
  if (!ParseBoards(text, config_.boards, error)) {
    std::fprintf(stderr, "quorvel: QUORVEL_BOARDS_FILE: '%s': %s; reporting no boards\n", config_.boardsFile.c_str(),
                 error.c_str());
    config_.boards = {};
  }
}

Board::~Board() { Shutdown(); }

int32_t Board::Resolve(int32_t index) const {
  return index == QUORVEL_PROBE_INDEX ? config_.probeAnswersAs.value_or(-1) : index;
}

const BoardSpec *Board::Find(int32_t index) const {
  index = Resolve(index);
  if (index < 0 || index > 31 || !(mask_ & (1u << index))) return nullptr;
  return &*config_.boards[index];
}

int32_t Board::Refuse(int32_t status) {
  if (open_) ++stats_.statusErrors;
  return status;
}

uint32_t Board::GetDevices() {
  if (!config_.boardsFile.empty()) Replug();
  Plugged();
  gone_ |= config_.vanishing;  // listed this once, and answering until the next look
  return mask_;
}

int32_t Board::QueryDeviceInfo(int32_t index, uint32_t *productId, int32_t *nameLength, char *name) {
  const BoardSpec *found = Find(index);
  if (!found) return Refuse(QUORVEL_NO_DEVICE);
  const int32_t asked = index == QUORVEL_PROBE_INDEX ? *config_.probeAnswersAs : index;
  if (config_.failingQueries & (1u << asked)) return Refuse(QUORVEL_QUERY_FAILED);
  if (!productId || (name && !nameLength)) return Refuse(QUORVEL_BAD_ARGUMENT);
  *productId = found->productId;
  if (name) {
    const auto written = static_cast<int32_t>(std::min<std::size_t>(std::max(*nameLength, 0), found->name.size()));
    std::memcpy(name, found->name.data(), static_cast<std::size_t>(written));
    *nameLength = found->reportedNameLength.value_or(written);
  }
  return QUORVEL_OK;
}

int32_t Board::SetBoardRange(int32_t index, int32_t rangeCode) {
  if (!Find(index)) return Refuse(QUORVEL_NO_DEVICE);
  if (rangeCode < 0 || rangeCode > 3) return Refuse(QUORVEL_BAD_RANGE);
  std::lock_guard lock(analogLock_);
  analog_.SetRange(rangeCode);
  return QUORVEL_OK;
}

namespace {

bool RateOk(const double *rateHz) { return rateHz && *rateHz >= kMinRateHz && *rateHz <= kMaxRateHz; }

// The analog model's work between looks at its queue: a few milliseconds at most.
constexpr uint64_t kAnalogPieceCodes = 4096;

// Nanoseconds as a clock value; a time past the clock's range is the end of its range.
int64_t SaturatedNanoseconds(long double ns) {
  constexpr auto kLast = static_cast<long double>(std::numeric_limits<int64_t>::max() / 2);
  return static_cast<int64_t>(std::min(ns, kLast));
}

} // namespace

int32_t Board::OutputProcess(int32_t index, const double *rateHz, uint32_t count, const uint16_t *codes) {
  if (!Find(index)) return Refuse(QUORVEL_NO_DEVICE);
  if (!RateOk(rateHz)) return Refuse(QUORVEL_BAD_RATE);
  if (!codes || count == 0) return Refuse(QUORVEL_BAD_BUFFER);
  if (open_) return Refuse(QUORVEL_ALREADY_OPEN);
  if (config_.framesBeforeFailure && framesSinceLoad_ >= *config_.framesBeforeFailure) return Refuse(QUORVEL_OUTPUT_FAILED);
  ++framesSinceLoad_;
  StartRecorder();
  const double rate = *rateHz;
  const int64_t now = clock_.Now();
  const int64_t end = now + SaturatedNanoseconds(count * 1e9L / rate);
  {
    std::lock_guard lock(timeline_);
    capture_.Write(rate, codes, count);
    if (analogOn_) QueueAnalog(rate, codes, 0, count);
  }
  monitor_.Play(now, rate, codes, count);
  lastCode_ = codes[count - 1];
  clock_.SleepUntil(end);
  KeepUpAtMachineSpeed();
  return QUORVEL_OK;
}

int32_t Board::OutputOpen(int32_t index, const double *rateHz) {
  if (!Find(index)) return Refuse(QUORVEL_NO_DEVICE);
  if (!RateOk(rateHz)) return Refuse(QUORVEL_BAD_RATE);
  if (open_) return Refuse(QUORVEL_ALREADY_OPEN);
  StartRecorder();
  std::lock_guard lock(timeline_);
  open_ = true;
  started_ = false;
  streamIndex_ = index;
  rate_ = *rateHz;
  queued_ = committedEnd_ = 0;
  pending_.clear();
  stats_ = {};
  streamBoard_ = stats_.answeredBy = Resolve(index);
  streamProduct_ = Find(index)->productId;
  monitorAtOpen_ = monitor_.DropsAndPads();
  analogNotModelledAtOpen_ = analogNotModelled_;
  return QUORVEL_OK;
}

int64_t Board::TimeOfSample(uint64_t sample) const {
  return start_ + SaturatedNanoseconds(std::ceil(sample * 1e9L / rate_));
}

void Board::Queue(Pending stretch, const uint16_t *codes) {
  if (stretch.isHold)
    monitor_.Hold(TimeOfSample(stretch.start), rate_, stretch.held, stretch.count);
  else
    monitor_.Play(TimeOfSample(stretch.start), rate_, codes, stretch.count);
  if (pending_.empty() && recorderAlarm_) recorderAlarm_->Ring();
  pending_.push_back(std::move(stretch));
}

void Board::CommitStarted(int64_t now) {
  while (!pending_.empty() && TimeOfSample(pending_.front().start) <= now) {
    const Pending &p = pending_.front();
    if (p.isHold) {
      capture_.Hold(rate_, p.held, p.count);
    } else if (!p.codes.empty()) {
      capture_.Write(rate_, p.codes.data(), p.codes.size());
    }
    if (analogOn_) QueueAnalog(rate_, p.isHold ? nullptr : p.codes.data(), p.held, p.count);
    committedEnd_ = p.start + p.count;
    Recycle(pending_.front());
    pending_.pop_front();
  }
}

void Board::QueueAnalog(double rate, const uint16_t *codes, uint16_t held, uint64_t count) {
  const auto room = std::min(kMostAnalogCodes, static_cast<uint64_t>(rate * kAnalogBehindSeconds));
  bool memory = false;
  // At machine speed every call waits for the model, which is never behind by more than it.
  if (config_.freeClock || analogBehind_ == 0 || analogBehind_ + count <= room) {
    try {
      analogPending_.push_back({rate, codes ? std::vector<uint16_t>(codes, codes + count) : std::vector<uint16_t>{}, held, count, true});
      analogBehind_ += count;
      if (recorderAlarm_) recorderAlarm_->Ring();  // the recorder models it, whoever queued it
      return;
    } catch (const std::bad_alloc &) {
      memory = true;
    }
  }
  if (!saidNotModelled_) {
    saidNotModelled_ = true;
    if (memory)
      std::fprintf(stderr, "quorvel: QUORVEL_ANALOG_CAPTURE: not enough memory to queue %llu codes for the analog model; what finds no room is not modelled (NaN in the file)\n",
                   static_cast<unsigned long long>(count));
    else
      std::fprintf(stderr, "quorvel: QUORVEL_ANALOG_CAPTURE: the analog model is %.3g s behind the board; what finds no room is not modelled (NaN in the file)\n",
                   static_cast<double>(room) / rate);
  }
  analogNotModelled_ += count;
  QueueGap(rate, count, analogPending_);
}

void Board::QueueGap(double rate, uint64_t count, std::deque<AnalogStretch> &queue, bool atFront) {
  AnalogStretch *beside = queue.empty() ? nullptr : atFront ? &queue.front() : &queue.back();
  if (beside && !beside->modelled && beside->rate == rate)
    beside->count += count;
  else if (atFront)
    queue.push_front({rate, {}, 0, count, false});
  else
    queue.push_back({rate, {}, 0, count, false});
  if (recorderAlarm_) recorderAlarm_->Ring();
}

void Board::CutAnalog() {
  std::lock_guard lock(timeline_);
  std::deque<AnalogStretch> gaps;
  for (const AnalogStretch &s : analogPending_) QueueGap(s.rate, s.count, gaps);
  analogPending_.swap(gaps);
  analogNotModelled_ += analogBehind_;
  analogBehind_ = 0;
  analogCut_ = true;
}

bool Board::ModelAnalogPiece() {
  if (!analogOn_) return false;
  std::lock_guard analog(analogLock_);
  uint64_t from = 0, count = 0;
  {
    std::lock_guard lock(timeline_);
    if (std::exchange(analogCut_, false) && modelled_ < modelling_.count) {
      // The rest of the stretch under way goes before the gaps that the cut left.
      QueueGap(modelling_.rate, modelling_.count - modelled_, analogPending_, true);
      modelling_ = {};
      modelled_ = 0;
    }
    // A gap is written only when output follows it: the file ends with what was modelled.
    if (modelled_ == modelling_.count && !analogPending_.empty() && (analogPending_.front().modelled || analogPending_.size() > 1)) {
      modelling_ = std::move(analogPending_.front());
      analogPending_.pop_front();
      modelled_ = 0;
    }
    from = modelled_;
    count = std::min(kAnalogPieceCodes, modelling_.count - modelled_);
    modelled_ += count;
    if (modelling_.modelled) analogBehind_ -= count;
  }
  if (count == 0) return false;
  const AnalogStretch &s = modelling_;
  if (!s.modelled) {
    analog_.Skip(s.rate, count);
    return true;
  }
  if (config_.beforeEachAnalogPiece) config_.beforeEachAnalogPiece();
  if (s.codes.empty())
    analog_.Hold(s.rate, s.held, count);
  else
    analog_.Write(s.rate, s.codes.data() + from, count);
  return true;
}

void Board::KeepUpAtMachineSpeed() {
  if (!config_.freeClock) return;
  {
    std::lock_guard lock(timeline_);
    CommitStarted(clock_.Now());
  }
  while (ModelAnalogPiece()) {}
}

uint64_t Board::AnalogBehind() {
  std::lock_guard lock(timeline_);
  return analogBehind_;
}

uint64_t Board::AnalogNotModelled() {
  std::lock_guard lock(timeline_);
  return analogNotModelled_;
}

void Board::StartRecorder() {
  if (recorder_.joinable() || !Capturing()) return;
  recorderAlarm_ = clock_.MakeAlarm();
  stopRecorder_ = false;
  clock_.ThreadStarts();
  try {
    recorder_ = StartThread(&Board::Record, this);
  } catch (...) {
    clock_.ThreadEnds();
    throw;
  }
}

void Board::Record() {
  std::unique_lock lock(timeline_);
  while (!stopRecorder_) {
    CommitStarted(clock_.Now());
    const int64_t next = pending_.empty() ? kNever : TimeOfSample(pending_.front().start);
    lock.unlock();
    if (!ModelAnalogPiece()) recorderAlarm_->WaitUntil(next);
    lock.lock();
  }
  lock.unlock();
  clock_.ThreadEnds();
}

void Board::StopRecorder() {
  if (!recorder_.joinable()) return;
  {
    std::lock_guard lock(timeline_);
    stopRecorder_ = true;
  }
  recorderAlarm_->Ring();
  recorder_.join();
}

int32_t Board::OutputFrameRaw(int32_t index, uint32_t count, const uint16_t *codes) {
  // A stream belongs to the board that opened it: it does not follow its index to another.
  if (open_ && index == streamIndex_ && !StreamBoardHere()) return Refuse(QUORVEL_NO_DEVICE);
  if (!Find(index)) return Refuse(QUORVEL_NO_DEVICE);
  if (!OpenOn(index)) return Refuse(QUORVEL_NOT_OPEN);
  if (!codes || count == 0) return Refuse(QUORVEL_BAD_BUFFER);
  if (config_.framesBeforeFailure && framesSinceLoad_ >= *config_.framesBeforeFailure) return Refuse(QUORVEL_OUTPUT_FAILED);

  // At machine speed the caller comes just as the board runs dry: each frame starts as it
  // arrives, and a close discards nothing.
  if (config_.freeClock && started_) clock_.SleepUntil(TimeOfSample(queued_));
  std::unique_lock lock(timeline_);
  Pending frame{0, count, {}, 0, false};
  if (Capturing()) {
    if (!spare_.empty()) {
      frame.codes = std::move(spare_.back());
      spare_.pop_back();
    }
    frame.codes.assign(codes, codes + count);
  }
  ++framesSinceLoad_;
  const int64_t now = clock_.Now();
  if (!started_) {
    started_ = true;
    start_ = now;
  } else if (const int64_t dry = TimeOfSample(queued_); now > dry) {
    const auto held = static_cast<uint64_t>(std::ceil((now - dry) * static_cast<long double>(rate_) / 1e9L));
    Queue({queued_, held, {}, lastCode_, true}, nullptr);
    queued_ += held;
    ++stats_.underruns;
    stats_.heldSamples += held;
  }
  frame.start = queued_;
  Queue(std::move(frame), codes);
  queued_ += count;
  lastCode_ = codes[count - 1];
  ++stats_.frames;
  stats_.samples += count;
  CommitStarted(now);  // what has started, also when no recorder runs

  // Back once the frame's last sample is in the FIFO.
  const int64_t fits = TimeOfSample(queued_ - std::min<uint64_t>(queued_, config_.fifoSamples));
  lock.unlock();
  if (now < fits) clock_.SleepUntil(fits);
  KeepUpAtMachineSpeed();
  return QUORVEL_OK;
}

void Board::Recycle(Pending &p) {
  if (p.codes.capacity() > 0) spare_.push_back(std::move(p.codes));
}

bool Board::StreamBoardHere() const {
  const BoardSpec *board = Find(streamBoard_);
  return board && board->productId == streamProduct_;
}

bool Board::OpenOn(int32_t index) const { return open_ && StreamBoardHere() && Resolve(index) == streamBoard_; }

int32_t Board::OutputClose(int32_t index, uint32_t) {
  // A board that has gone can still end the stream it had, on the index that opened it.
  if (!(open_ && index == streamIndex_)) {
    if (!Find(index)) return Refuse(QUORVEL_NO_DEVICE);
    if (!OpenOn(index)) return Refuse(QUORVEL_NOT_OPEN);
  }
  if (started_) {
    std::unique_lock lock(timeline_);
    const int64_t now = clock_.Now();
    CommitStarted(now);
    const int64_t playingEnds = TimeOfSample(committedEnd_);
    for (Pending &p : pending_) {
      if (!p.isHold) {
        ++stats_.framesDiscarded;
        stats_.samplesDiscarded += p.count;
      }
      Recycle(p);
    }
    pending_.clear();
    monitor_.Cut(playingEnds);
    lock.unlock();
    if (playingEnds > now) clock_.SleepUntil(playingEnds);
  }
  KeepUpAtMachineSpeed();
  CutAnalog();  // the model had until the playing frame's end
  open_ = false;
  if (config_.printStats) PrintStats();
  return QUORVEL_OK;
}

void Board::Shutdown() {
  if (open_) OutputClose(streamIndex_, QUORVEL_CLOSE_ALL);
  CutAnalog();
  StopRecorder();
  monitor_.Stop();
  capture_.Close();
  {
    std::lock_guard lock(analogLock_);
    analog_.Close();
  }
  spare_.clear();
  spare_.shrink_to_fit();
  mask_ = 0;
  gone_ = ~0u;
  config_.boardsFile.clear();
  config_.probeAnswersLowest = false;
  config_.probeAnswersAs.reset();
}

void Board::PrintStats() {
  const Monitor::Counts monitor = monitor_.DropsAndPads();
  const std::string analog =
      analogOn_ ? "; analog: " + std::to_string(AnalogNotModelled() - analogNotModelledAtOpen_) + " codes not modelled" : "";
  const std::string board = streamIndex_ == stats_.answeredBy
                                ? std::to_string(streamIndex_)
                                : std::to_string(streamIndex_) + " (answered by board " + std::to_string(stats_.answeredBy) + ")";
  std::fprintf(stderr,
               "quorvel: stream on board %s at %.17g Hz: %llu frames played (%llu samples), %llu discarded at the "
               "close (%llu samples), %llu underruns (%llu samples held), %llu status errors; monitor: %llu samples "
               "dropped, %llu padded%s\n",
               board.c_str(), rate_, static_cast<unsigned long long>(stats_.frames - stats_.framesDiscarded),
               static_cast<unsigned long long>(stats_.samples - stats_.samplesDiscarded),
               static_cast<unsigned long long>(stats_.framesDiscarded),
               static_cast<unsigned long long>(stats_.samplesDiscarded), static_cast<unsigned long long>(stats_.underruns),
               static_cast<unsigned long long>(stats_.heldSamples),
               static_cast<unsigned long long>(stats_.statusErrors),
               static_cast<unsigned long long>(monitor.dropped - monitorAtOpen_.dropped),
               static_cast<unsigned long long>(monitor.padded - monitorAtOpen_.padded), analog.c_str());
}

} // namespace board
