// Driving the board for frelisk-play: choosing it, listing the boards, and playing a
// source once or as a stream of consecutive frames.
//
// The board's close discards the frames queued behind the one playing, and there is
// no call that drains the queue: a stream is closed once its last frame has started
// playing, by the board's timing (sample k plays at the stream's start + k / rate).
// Each frame buffer stays unchanged until its frame has played, and a few buffers are
// used in turn, so that memory stays bounded whatever the input's length.
#ifndef PLAY_PLAYER_H
#define PLAY_PLAYER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "Source.h"

namespace play {

// A driver call failed: the message names the call, its status and what it means.
class BoardError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
// The call failed for want of memory.
class BoardOutOfMemory : public BoardError {
public:
  using BoardError::BoardError;
};

// The board that the window would choose: the probe's answer if it is compatible,
// else the lowest usable index; none: BoardError.
int32_t ChooseBoard();
// The 32 indices as a table: index, product ID, name (control bytes escaped), usable.
std::string ListBoards();

struct Progress {
  double seconds = 0, totalSeconds = -1;  // played so far; -1: not known
  uint64_t frames = 0;
  long long pass = 1, passes = 1;         // passes 0: until stopped
  double inputFraction = -1;              // of the pass read; -1: not known
  bool last = false;                      // the play has ended: nothing more follows
};

struct PlayRequest {
  int32_t board = 0;
  int range = 0;
  double frameMs = 250;
  long long loops = 1;  // 0: until stopped
  const std::atomic<int> *stop = nullptr;  // a signal number once asked to stop
  // Called at most ten times a second, and once more with last set before the stream
  // closes, so that what the board says then starts a line of its own.
  std::function<void(const Progress &)> progress;
  // False where the board keeps time at machine speed (QUORVEL_CLOCK=free): frames go
  // as fast as it takes them, with no wait on the wall clock.
  bool paced = true;
};

// What a play did. Underruns are frames that came after the board had run dry, as this
// program's clock tells: the board held its last code meanwhile.
struct Played {
  int stoppedBy = 0;  // the signal that stopped it, or 0
  uint64_t frames = 0;
  double seconds = 0;  // of output given to the board, held time included
  uint64_t underruns = 0;
  double heldSeconds = 0;
  std::string realTime;  // whether the feeding had real-time priority, in words (streamed only)
};

// Plays the source on the board; BoardError when a call fails, after closing the stream.
Played Play(Source &source, const PlayRequest &request);

} // namespace play

#endif
