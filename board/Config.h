// What the simulated board reports and does, from the library's environment variables
// (read once, when the library loads). Its manual page, frelisk(1), lists them with examples.
#ifndef BOARD_CONFIG_H
#define BOARD_CONFIG_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Analog.h"
#include "MonitorSettings.h"

namespace board {

struct BoardSpec {
  uint32_t productId = 0;
  std::string name;
  std::optional<int32_t> reportedNameLength;  // a length to report instead of the real one
};

using Boards = std::array<std::optional<BoardSpec>, 32>;  // by device index

struct Config {
  Boards boards;
  std::string boardsFile;                           // read again at every GetDevices when set
  std::optional<int> probeAnswersAs;                // the board that index -3 stands for
  bool probeAnswersLowest = false;                  // whichever board has the lowest index
  uint32_t failingQueries = 0;                      // bit i: queries of index i fail
  uint32_t vanishing = 0;                           // bit i: listed by the first GetDevices, then gone
  std::optional<uint64_t> framesBeforeFailure;      // output calls fail after this many frames
  uint32_t fifoSamples = 262144;
  std::string capturePath;
  std::string analogCapturePath;  // the analog output's, beside the codes'
  AnalogSettings analog;
  // Called as the analog model takes each piece of codes to model: tests make the
  // model slow with it on a simulated clock.
  std::function<void()> beforeEachAnalogPiece;
  bool printStats = false;
  bool freeClock = false;   // machine speed: see FreeClock
  MonitorSettings monitor;  // no device: no monitor
};

inline constexpr uint32_t kDefaultProductId = 0x8068;

// Reads a board list as QUORVEL_BOARDS gives it ("none" or empty: no boards); on a
// malformed one, says why in error and leaves boards as they were.
bool ParseBoards(const std::string &text, Boards &boards, std::string &error);
std::optional<int> LowestBoard(const Boards &boards);

// Reads the QUORVEL_* variables through getenv. On a malformed value, sets error to one
// line naming the variable and what it expects, and returns a board with nothing attached.
Config ReadConfig(const std::function<const char *(const char *)> &getenv, std::string &error);

} // namespace board

#endif
