// frelisk-bench's command line.
#ifndef CHARACTERISE_OPTIONS_H
#define CHARACTERISE_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Options {
  std::string out;                  // --out: the folder the results go to
  std::optional<int> board;         // --board: as frelisk-play names it
  double rateHz = 48000;
  double levelDbfs = -1;
  std::vector<double> levels;       // --levels: thd_n_vs_level's, in place of the default
  int perOctave = 3;                // --per-octave: the frequency sweeps' points an octave
  bool dither = true;               // --dither tpdf|none
  std::vector<std::string> only;    // --only: the steps to run, in the sequence's order
  std::optional<double> bandLow, bandHigh;  // --band LOW:HIGH, in place of the default
  std::string limits;               // --limits FILE
  std::string response;             // --response FILE: a recording measured offline
  bool keepResponse = false;        // --keep-response: the simulated board's capture kept as DIR/response.wav
  std::string digitizer;            // --digitizer PCM[,CHANNEL]: a capture device records the board
  int digitizerChannel = 1;         // from 1
  std::optional<double> digitizerRange;  // --digitizer-range VOLTS
  std::optional<double> calibrate;       // --calibrate VRMS: the reference sine's rms
  bool noPrompt = false;                 // --no-prompt: the calibration does not wait for Enter
  bool digitizerDc = false, digitizerFloor = false;
  std::string reference;            // --reference RESULTS: an earlier run's results.json, drawn under this one's
  bool list = false, quiet = false, help = false, version = false;
};

struct Parsed {
  Options options;
  std::string error;  // one line, when the command line is wrong
};
Parsed ParseOptions(const std::vector<std::string> &arguments);

extern const char *const kUsage;

} // namespace bench

#endif
