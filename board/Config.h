// What the simulated board reports and does, from the library's environment variables
// (read once, when the library loads). The README lists them with examples.
#ifndef BOARD_CONFIG_H
#define BOARD_CONFIG_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Monitor.h"

namespace board {

struct BoardSpec {
  uint32_t productId = 0;
  std::string name;
  std::optional<int32_t> reportedNameLength;  // a length to report instead of the real one
};

struct Config {
  std::array<std::optional<BoardSpec>, 32> boards;  // by device index
  std::optional<int> probeAnswersAs;                // the board that index -3 stands for
  uint32_t failingQueries = 0;                      // bit i: queries of index i fail
  uint32_t vanishing = 0;                           // bit i: listed by the first GetDevices, then gone
  std::optional<uint64_t> framesBeforeFailure;      // output calls fail after this many frames
  uint32_t fifoSamples = 262144;
  std::string capturePath;
  bool printStats = false;
  MonitorSettings monitor;  // no device: no monitor
};

inline constexpr uint32_t kDefaultProductId = 0x8068;

// Reads the QUORVEL_* variables through getenv. On a malformed value, sets error to one
// line naming the variable and what it expects, and returns a board with nothing attached.
Config ReadConfig(const std::function<const char *(const char *)> &getenv, std::string &error);

} // namespace board

#endif
