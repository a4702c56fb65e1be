// frelisk-play's command line.
#ifndef PLAY_OPTIONS_H
#define PLAY_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Generator.h"

namespace play {

struct Options {
  enum class Input { kFile, kChirp, kSignal, kNone } input = Input::kNone;
  std::string file;                 // "-": standard input
  double startHz = 0, endHz = 0;    // the chirp's
  Signal signal;                    // a test signal's
  double seconds = 1;               // --duration
  bool coherent = false, dither = false;
  std::optional<long long> record;  // --record: the coherent record's samples
  uint64_t seed = 1;
  std::optional<double> rateHz;     // --rate
  int channel = 0;                  // from 0; --channel counts from 1
  bool raw = false;
  bool rawSigned = false;           // --signed: raw codes are signed samples
  bool strict = false;              // --strict: an underrun is a failure
  double frameMs = 250;
  long long loops = 1;              // 0: until stopped
  std::optional<std::string> write; // "-": standard output
  std::optional<int> board;         // --board
  int range = 0;
  bool list = false, quiet = false, help = false, version = false;
};

// The options, or the one line that says what is wrong with them.
struct Parsed {
  Options options;
  std::string error;
};
Parsed ParseOptions(const std::vector<std::string> &arguments);

// What --help prints, from the table of options.
std::string Usage();

} // namespace play

#endif
