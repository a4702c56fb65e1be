#include "Player.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <Escaped.h>
#include <RealTime.h>
#include <quorvel/BoardList.h>
#include <quorvel/Quorvel.h>

namespace play {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kBuffers = 4;  // frames in flight at most: a second of output by default
// Added to the board's timing before a close, so that the last frame has surely started.
constexpr std::chrono::milliseconds kCloseMargin{20};
constexpr std::chrono::milliseconds kProgressEvery{100};

void Check(const char *call, int32_t status) {
  if (status == QUORVEL_OUT_OF_MEMORY) throw BoardOutOfMemory(quorvel::CallFailed(call, status));
  if (status != QUORVEL_OK) throw BoardError(quorvel::CallFailed(call, status));
}

bool Stopped(const std::atomic<int> *stop) { return stop && stop->load() != 0; }

// Sleeps until t; false when asked to stop meanwhile.
bool SleepUntil(Clock::time_point t, const std::atomic<int> *stop) {
  for (Clock::time_point now = Clock::now(); now < t; now = Clock::now()) {
    if (Stopped(stop)) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(t - now, std::chrono::milliseconds(20)));
  }
  return !Stopped(stop);
}

// The source's codes as frames, pass after pass, gaplessly. A buffer is filled again
// only once its frame has played, which the caller waits for (SlotFreeAt).
class Frames {
public:
  Frames(Source &source, uint64_t frameSamples, long long loops) : source_(source), loops_(loops) {
    const uint16_t *whole = source.Whole();
    whole_ = whole && source.Length() > 0 && source.Length() <= int64_t{0xFFFFFFFF};
    // No bigger than the input (a rate may be anything a header says), and made only
    // when first used, without being filled.
    frameSamples_ = source.Length() > 0 && loops == 1 ? std::min(frameSamples, static_cast<uint64_t>(source.Length()))
                                                      : frameSamples;
  }

  // The end (in samples from the stream's start) of the frame the next buffer held.
  uint64_t SlotFreeAt() const { return whole_ ? 0 : endOf_[next_]; }

  // The next frame, empty at the end; endBefore is where the frames before it end.
  std::span<const uint16_t> Next(uint64_t endBefore) {
    if (whole_) {
      if (Done()) return {};
      ++wholePasses_;
      return {source_.Whole(), static_cast<std::size_t>(source_.Length())};
    }
    std::unique_ptr<uint16_t[]> &buffer = buffers_[next_];
    if (!buffer) buffer.reset(new uint16_t[frameSamples_]);
    const auto size = static_cast<std::size_t>(frameSamples_);
    std::size_t filled = 0;
    while (filled < size && !ended_) {
      const std::size_t got = source_.Read(buffer.get() + filled, size - filled);
      filled += got;
      inPass_ += got;
      if (filled < size) NextPass();
    }
    if (filled == 0) return {};
    endOf_[next_] = endBefore + filled;
    const std::span<const uint16_t> frame(buffer.get(), filled);
    next_ = (next_ + 1) % kBuffers;
    return frame;
  }

  // Whether all that is to be played has been given out.
  bool Done() const { return whole_ ? loops_ != 0 && wholePasses_ >= loops_ : ended_; }
  // The pass being read, from 1.
  long long Pass() const { return whole_ ? std::max(1LL, wholePasses_) : pass_; }
  double InputFraction() const {
    if (source_.Length() <= 0 || whole_) return -1;
    return static_cast<double>(inPass_) / static_cast<double>(source_.Length());
  }

private:
  void NextPass() {
    if (inPass_ == 0) throw InputError("the input has no samples");
    if ((loops_ != 0 && pass_ >= loops_) || !source_.Rewind()) {
      ended_ = true;
      if (loops_ != 1 && !(loops_ != 0 && pass_ >= loops_)) throw InputError("the input cannot be read again for --loop");
      return;
    }
    ++pass_;
    inPass_ = 0;
  }

  Source &source_;
  const long long loops_;
  long long pass_ = 1, wholePasses_ = 0;
  bool whole_ = false, ended_ = false;
  uint64_t inPass_ = 0;
  uint64_t frameSamples_ = 0;
  std::array<std::unique_ptr<uint16_t[]>, kBuffers> buffers_;
  std::array<uint64_t, kBuffers> endOf_{};
  int next_ = 0;
};

} // namespace

int32_t ChooseBoard() {
  uint32_t productId = 0;
  if (QueryDeviceInfo(QUORVEL_PROBE_INDEX, &productId, nullptr, nullptr, nullptr, nullptr) == QUORVEL_OK &&
      productId == QUORVEL_DAC_PRODUCT_ID)
    return QUORVEL_PROBE_INDEX;
  const uint32_t mask = GetDevices();
  for (int32_t index = 0; index < QUORVEL_DEVICE_COUNT; ++index)
    if ((mask >> index & 1) && QueryDeviceInfo(index, &productId, nullptr, nullptr, nullptr, nullptr) == QUORVEL_OK &&
        productId == QUORVEL_DAC_PRODUCT_ID)
      return index;
  throw BoardError("no compatible board (product ID 0x8068) answers; --list shows the boards there are");
}

std::string ListBoards() {
  std::string table = "index  product  usable  name\n";
  const auto boards = quorvel::ListBoards();
  for (int32_t index = 0; index < QUORVEL_DEVICE_COUNT; ++index) {
    const quorvel::BoardRow &board = boards[static_cast<std::size_t>(index)];
    char row[64];
    if (!board.present) {
      std::snprintf(row, sizeof row, "%5d  %-7s  %-6s  %s\n", index, "-", "no", "(no board)");
      table += row;
    } else if (board.status != QUORVEL_OK) {
      std::snprintf(row, sizeof row, "%5d  %-7s  %-6s  ", index, "?", "no");
      table += row + std::string("(the query answered status ") + std::to_string(board.status) + ": " +
               quorvel::StatusMeaning(board.status) + ")\n";
    } else {
      std::snprintf(row, sizeof row, "%5d  0x%04X   %-6s  ", index, board.productId, board.usable ? "yes" : "no");
      table += row + cli::Escaped(std::string_view(board.name.data(), board.name.size())) + "\n";
    }
  }
  return table;
}

namespace {

// All of a short input in one buffer, played once.
Played PlayWhole(Source &source, const PlayRequest &request, double rate, uint64_t length) {
  Frames frames(source, length, 1);
  const std::span<const uint16_t> whole = frames.Next(0);
  if (whole.empty()) throw InputError("the input has no samples");
  Check("DACSetBoardRange", DACSetBoardRange(request.board, request.range));
  Check("DACOutputProcess", DACOutputProcess(request.board, &rate, static_cast<uint32_t>(whole.size()), whole.data()));
  return {.frames = 1, .seconds = static_cast<double>(whole.size()) / rate};
}

// Frames to an open output, timed by the clock as the board plays them: when each
// starts, how long the board ran dry, what a stop discards.
class Stream {
public:
  Stream(Source &source, const PlayRequest &request, double rate, uint64_t frameSamples)
      : request_(request), rate_(rate),
        total_(request.loops != 0 && source.Length() >= 0 ? static_cast<double>(request.loops) * static_cast<double>(source.Length()) / rate : -1),
        frames_(source, frameSamples, request.loops) {}

  // Sends every frame, or those before a stop; what was played.
  Played Run() {
    played_.realTime = platform::AskForRealTime().said;
    std::span<const uint16_t> frame = frames_.Next(0);
    if (frame.empty()) throw InputError("the input has no samples");
    while (!frame.empty()) {
      Send(frame);
      if (Clock::now() - lastReport_ >= kProgressEvery) Report(false);
      if (Stopped(request_.stop) || (request_.paced && !SleepUntil(At(frames_.SlotFreeAt()), request_.stop))) break;
      frame = frames_.Next(sent_);
    }
    if (!Stopped(request_.stop) && request_.paced) SleepUntil(At(lastStart_) + kCloseMargin, request_.stop);
    if (Stopped(request_.stop)) LeaveOutWhatTheCloseDiscards();
    return played_;
  }

  // The last progress, then the close's status.
  int32_t Close() {
    Report(true);
    return DACOutputClose(request_.board, QUORVEL_CLOSE_ALL);
  }

private:
  Clock::time_point At(uint64_t sample) const { return start_ + std::chrono::duration_cast<Clock::duration>(Seconds(sample / rate_)); }

  void Send(std::span<const uint16_t> frame) {
    // A frame that comes after the board ran dry starts when it comes: the board held meanwhile.
    if (played_.frames > 0 && Clock::now() > At(sent_)) {
      const Clock::duration held = Clock::now() - At(sent_);
      ++played_.underruns;
      played_.heldSeconds += Seconds(held).count();
      played_.seconds += Seconds(held).count();
      start_ += held;
    }
    Check("DACOutputFrameRaw", DACOutputFrameRaw(request_.board, static_cast<uint32_t>(frame.size()), frame.data()));
    if (played_.frames++ == 0) start_ = Clock::now();
    lastStart_ = sent_;
    sent_ += frame.size();
    played_.seconds += static_cast<double>(frame.size()) / rate_;
    ends_.push_back(sent_);
    while (ends_.size() > 1 && At(ends_.front()) < Clock::now()) ends_.pop_front();
  }

  // The close lets the frame that is playing finish and discards those behind it.
  void LeaveOutWhatTheCloseDiscards() {
    while (!ends_.empty() && At(ends_.front()) <= Clock::now()) ends_.pop_front();
    if (ends_.size() <= 1) return;
    played_.frames -= ends_.size() - 1;
    played_.seconds -= static_cast<double>(ends_.back() - ends_.front()) / rate_;
  }

  void Report(bool last) {
    if (!request_.progress) return;
    lastReport_ = Clock::now();
    const double seconds = last ? played_.seconds : std::min(Seconds(lastReport_ - start_).count(), played_.seconds);
    request_.progress({seconds, total_, played_.frames, frames_.Pass(), request_.loops, frames_.InputFraction(), last});
  }

  const PlayRequest &request_;
  const double rate_, total_;
  Frames frames_;
  Played played_;
  Clock::time_point start_{}, lastReport_{};
  uint64_t sent_ = 0, lastStart_ = 0;
  std::deque<uint64_t> ends_;  // of the frames that may not have ended yet
};

} // namespace

Played Play(Source &source, const PlayRequest &request) {
  double rate = source.RateHz();
  const auto frameSamples = static_cast<uint64_t>(std::clamp(std::llround(rate * request.frameMs / 1000), 1LL, 0xFFFFFFFFLL));
  const int64_t length = source.Length();
  if (request.loops == 1 && length > 0 && (source.Whole() || static_cast<uint64_t>(length) <= frameSamples))
    return PlayWhole(source, request, rate, static_cast<uint64_t>(length));
  // The board takes the rate before any frame buffer is made for it.
  Check("DACSetBoardRange", DACSetBoardRange(request.board, request.range));
  Check("DACOutputOpen", DACOutputOpen(request.board, &rate));
  Played played;
  std::optional<Stream> stream;
  try {
    stream.emplace(source, request, rate, frameSamples);
    played = stream->Run();
  } catch (...) {
    // The first failure is the one to tell.
    if (stream) stream->Close();
    else DACOutputClose(request.board, QUORVEL_CLOSE_ALL);
    throw;
  }
  Check("DACOutputClose", stream->Close());
  played.stoppedBy = request.stop ? request.stop->load() : 0;
  return played;
}

} // namespace play
