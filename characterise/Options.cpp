/*
 * Turns the command line into an Options value and one error string, and holds the help text.
 * ParseOptions walks the arguments once, asking OptionValue for those that take a value,
 * converting each value where it is met and storing it; Split and ParseDigitizer take apart the
 * values made of several parts. After the walk come the checks on how options combine, which need
 * every option to have been seen. The first error found is kept: it ends the walk and holds back
 * the later checks, so the options are complete only when the error is empty.
 */
#include "Options.h"

#include <algorithm>
#include <sstream>

#include "Numbers.h"
#include "Steps.h"

namespace bench {

// The names, ranges and defaults here are plain text that nothing ties to ParseOptions: a change
// to an option there has to be made here too.
const char *const kUsage =
    "usage: frelisk-bench --out DIR [OPTION...]   characterise the board: a datasheet's figures into DIR\n"
    "       frelisk-bench --list                  the steps of the sequence, in order\n"
    "options (--opt value or --opt=value):\n"
    "  --out DIR        where report.pdf, results.json, a CSV per sweep and a PNG per plot go (made if missing)\n"
    "  --board N        the board's index, 0 to 31 or -3 (default: as the window chooses)\n"
    "  --rate HZ        the output rate (default 48000; k and M allowed)\n"
    "  --level DBFS     the level of the steps that take one, 0 or less (default -1)\n"
    "  --levels DBFS,...\n"
    "                   thd_n_vs_level's levels (default -120 to 0 in 5 dB steps, and -1)\n"
    "  --per-octave N   the frequency sweeps' points an octave, from 20 Hz, 1 to 24 (default 3: 1/3 octaves)\n"
    "  --dither D       the stimuli's dither: tpdf (+-1 LSB triangular, the default) or none\n"
    "  --only STEP,...  only these steps (--list names them)\n"
    "  --band LOW:HIGH  the band noise and distortion are counted in, in Hz (default 20:20k at audio rates,\n"
    "                   else 0 to half the rate)\n"
    "  --limits FILE    limits, one a line: STEP.KEY <= VALUE or STEP.KEY >= VALUE (# starts a comment)\n"
    "  --response FILE  measure FILE offline, nothing played: a recording of the board's output while this\n"
    "                   same sequence played, from its first code, a whole number of samples a code\n"
    "  --keep-response  keep the simulated board's analog capture as DIR/response.wav, for --response\n"
    "  --digitizer PCM[,CHANNEL]\n"
    "                   record the board's output on an ALSA capture PCM (default, hw:1,0, ...), CHANNEL\n"
    "                   from 1 (default 1; hw:1,0,2 is channel 2 of hw:1,0), the board playing in real time;\n"
    "                   a marker before and after each stimulus gives the latency and the clocks' ppm\n"
    "  --digitizer-range VOLTS\n"
    "                   the digitiser's full scale, peak, in volts (without it or --calibrate, levels are\n"
    "                   its dBFS)\n"
    "  --calibrate VRMS first find the digitiser's full scale from a reference sine of VRMS volts rms at\n"
    "                   its input: the bench asks for it and waits for Enter (not with --no-prompt, nor when\n"
    "                   standard input is not a terminal), records 1.5 s and fits the sine to its last second\n"
    "  --no-prompt      --calibrate records at once, without asking\n"
    "  --digitizer-dc   the digitiser is DC-coupled and wider than the board's band: static_linearity\n"
    "                   and step_response are measured (without it, not measurable with this digitiser)\n"
    "  --digitizer-floor\n"
    "                   first record the digitiser alone, nothing played, as the step digitizer_floor\n"
    "  --reference RESULTS\n"
    "                   draw an earlier run's curves (its results.json) under this run's in every plot,\n"
    "                   in a lighter colour, and its figures beside this run's in the tables\n"
    "  --quiet          no progress lines\n"
    "  --help, --version\n"
    "On the simulated board the bench runs at machine speed and measures its analog output by itself\n"
    "(QUORVEL_ANALOG sets the model); with --digitizer it plays in real time, heard as QUORVEL_MONITOR sets.\n"
    "exit status: 0 done, 1 the board failed, 2 a bad command line, 3 an input that cannot be read,\n"
    "             4 not enough memory, 6 a limit failed, 130 or 143 stopped by Ctrl+C or SIGTERM\n";

namespace {

// "--name=value" or "--name value": the value, and how many arguments it took.
bool OptionValue(const std::vector<std::string> &a, std::size_t &i, const std::string &name, std::string &value, std::string &error) {
  // True means the argument was this option, even when its value is missing: error is then set and
  // value left as it was. Callers therefore test error before judging the value, or their own
  // message would replace this one.
  const std::string &arg = a[i];
  // The "=" is part of what is matched, so --level does not claim --levels=-6, nor --digitizer
  // claim --digitizer-range=2, whatever order they are tried in. "--out=" is a match with an empty
  // value.
  if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  if (arg != name) return false;
  if (i + 1 >= a.size()) {
    error = name + " takes a value";
    return true;
  }
  // The next argument is taken whatever it looks like, which lets "--level -6" work; equally,
  // "--out --quiet" names a folder "--quiet". Advancing the caller's i keeps the loop from reading
  // the value as an option.
  value = a[++i];
  return true;
}

// Empty text gives no parts, and a separator at the end adds none: "a," is one part, while "a,,b"
// is three with an empty one in the middle. The callers' checks for an empty list and for exactly
// two parts rest on this.
std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// PCM or PCM,CHANNEL: a last ",N" (a whole number) is the channel, except after a bare
// hw:CARD or plughw:CARD, where it is the device.
bool ParseDigitizer(const std::string &v, Options &o) {
  // Only the last comma can set off a channel. "hw:1,0" leaves "hw:1" before it, a bare card, so
  // the whole text stays the PCM and the channel is 1; "hw:1,0,2" leaves "hw:1,0", which has a
  // comma of its own, so the channel is 2. When what follows the comma is no number, the whole
  // text is the PCM as well.
  const std::size_t comma = v.rfind(',');
  std::string pcm = v;
  int channel = 1;
  if (comma != std::string::npos) {
    const std::string before = v.substr(0, comma);
    const bool bareCard = (before.rfind("hw:", 0) == 0 || before.rfind("plughw:", 0) == 0) && before.find(',') == std::string::npos;
    // 0 is let through the parse so that it can be refused below; were the range to start at 1,
    // "default,0" would pass as a PCM of that name.
    const auto number = cli::ParseInteger(v.substr(comma + 1), 0, 1024);
    if (!bareCard && number) {
      if (*number == 0) return false;
      pcm = before;
      channel = static_cast<int>(*number);
    }
  }
  // Catches an empty value and one such as ",2", with nothing before the channel. o is written
  // only after this, so a refused value leaves it untouched.
  if (pcm.empty()) return false;
  o.digitizer = pcm;
  o.digitizerChannel = channel;
  return true;
}

} // namespace

// A repeated option overwrites its earlier value, except --only, whose steps add to those already
// chosen.
Parsed ParseOptions(const std::vector<std::string> &a) {
  Parsed p;
  Options &o = p.options;
  std::string &error = p.error;
  for (std::size_t i = 0; i < a.size() && error.empty(); ++i) {
    std::string v;
    const std::string &arg = a[i];
    if (arg == "--list") o.list = true;
    else if (arg == "--quiet" || arg == "-q") o.quiet = true;
    else if (arg == "--help" || arg == "-h") o.help = true;
    else if (arg == "--version") o.version = true;
    else if (OptionValue(a, i, "--out", v, error)) {
      if (error.empty() && v.empty()) error = "--out takes a folder";
      o.out = v;
    } else if (OptionValue(a, i, "--board", v, error)) {
      // The range runs from -3 to 31 in one piece, so -1 and -2, which lie inside it but are not
      // boards, are turned away by name.
      const auto board = cli::ParseInteger(v, -3, 31);
      if (error.empty() && (!board || *board == -1 || *board == -2)) error = "--board " + v + ": not a board index 0 to 31 or -3";
      else if (board) o.board = static_cast<int>(*board);
    } else if (OptionValue(a, i, "--rate", v, error)) {
      // Written as "not above 0" rather than "0 or below", so that a NaN, which fails every
      // comparison, would be refused too. The level and volts checks have the same form.
      const auto rate = cli::ParseNumber(v);
      if (error.empty() && !(rate && *rate > 0)) error = "--rate " + v + ": not a rate in Hz above 0";
      else if (rate) o.rateHz = *rate;
    } else if (OptionValue(a, i, "--level", v, error)) {
      // There is a floor as well as the ceiling the message gives: -200 is taken, -201 is not.
      const auto level = cli::ParseNumber(v);
      if (error.empty() && !(level && *level <= 0 && *level >= -200)) error = "--level " + v + ": not a level of 0 dBFS or less";
      else if (level) o.levelDbfs = *level;
    } else if (OptionValue(a, i, "--levels", v, error)) {
      // The list given replaces whatever levels were there, rather than adding to them. It keeps
      // the order typed, and repeats.
      o.levels.clear();
      for (const std::string &part : Split(v, ',')) {
        const auto level = cli::ParseNumber(part);
        if (error.empty() && !(level && *level <= 0 && *level >= -200)) error = "--levels: '" + part + "' is not a level of 0 dBFS or less";
        else if (level) o.levels.push_back(*level);
      }
      // Reached with no error by "--levels=", which splits into no parts, so the loop above had
      // nothing to refuse.
      if (error.empty() && o.levels.empty()) error = "--levels takes levels in dBFS, separated by commas";
    } else if (OptionValue(a, i, "--per-octave", v, error)) {
      const auto points = cli::ParseInteger(v, 1, 24);
      if (error.empty() && !points) error = "--per-octave " + v + ": not a whole number of points 1 to 24";
      else if (points) o.perOctave = static_cast<int>(*points);
    } else if (OptionValue(a, i, "--dither", v, error)) {
      if (error.empty() && v != "tpdf" && v != "none") error = "--dither " + v + ": not tpdf or none";
      o.dither = v != "none";
    } else if (OptionValue(a, i, "--only", v, error)) {
      const std::vector<std::string> named = Split(v, ',');
      // Names are checked first, because the loop after this one goes through the known steps and
      // would pass over a misspelt one in silence.
      for (const std::string &name : named)
        if (error.empty() && !IsStep(name)) error = "--only: '" + name + "' is not a step (--list names them)";
      // Going through StepNames rather than the names typed puts the steps in the sequence's
      // order, and a name typed twice in one list is added once.
      for (const std::string &name : StepNames())
        if (std::find(named.begin(), named.end(), name) != named.end()) o.only.push_back(name);
      if (error.empty() && o.only.empty()) error = "--only takes steps, separated by commas";
    } else if (OptionValue(a, i, "--band", v, error)) {
      // Exactly two parts are needed: "20" and "20:" give one, "20:100:200" three, and each leaves
      // low and high empty, to be refused below. LOW may be 0, but HIGH must be above it, so
      // "100:100" is refused.
      const auto parts = Split(v, ':');
      const auto low = parts.size() == 2 ? cli::ParseNumber(parts[0]) : std::nullopt;
      const auto high = parts.size() == 2 ? cli::ParseNumber(parts[1]) : std::nullopt;
      if (error.empty() && !(low && high && *low >= 0 && *high > *low)) error = "--band " + v + ": not LOW:HIGH in Hz, LOW below HIGH";
      o.bandLow = low;
      o.bandHigh = high;
    } else if (OptionValue(a, i, "--limits", v, error)) {
      o.limits = v;
    } else if (OptionValue(a, i, "--response", v, error)) {
      if (error.empty() && v.empty()) error = "--response takes a file";
      o.response = v;
    } else if (arg == "--keep-response") {
      o.keepResponse = true;
    } else if (OptionValue(a, i, "--digitizer", v, error)) {
      if (error.empty() && !ParseDigitizer(v, o)) error = "--digitizer takes a capture PCM";
    } else if (OptionValue(a, i, "--digitizer-range", v, error)) {
      const auto volts = cli::ParseNumber(v);
      if (error.empty() && !(volts && *volts > 0)) error = "--digitizer-range " + v + ": not volts above 0";
      else if (volts) o.digitizerRange = *volts;
    } else if (OptionValue(a, i, "--calibrate", v, error)) {
      const auto volts = cli::ParseNumber(v);
      if (error.empty() && !(volts && *volts > 0)) error = "--calibrate " + v + ": not volts rms above 0";
      else if (volts) o.calibrate = *volts;
    } else if (arg == "--no-prompt") {
      o.noPrompt = true;
    } else if (OptionValue(a, i, "--reference", v, error)) {
      if (error.empty() && v.empty()) error = "--reference takes a results.json";
      o.reference = v;
    } else if (arg == "--digitizer-dc") {
      o.digitizerDc = true;
    } else if (arg == "--digitizer-floor") {
      o.digitizerFloor = true;
    } else {
      // Flags are compared whole, so "--quiet=1" ends here too, as does a stray word that no
      // option took as its value.
      error = "'" + arg + "' is not an option";
    }
  }
  // --list, --help and --version excuse only the missing folder; the checks that follow apply to
  // them as well.
  if (error.empty() && !o.list && !o.help && !o.version && o.out.empty()) error = "--out DIR is needed: where the results go";
  if (error.empty() && o.keepResponse && !o.response.empty()) error = "--keep-response keeps what the board played: not with --response";
  if (error.empty() && !o.digitizer.empty() && (o.keepResponse || !o.response.empty()))
    error = "--digitizer records the board: not with --response or --keep-response";
  // The range and the calibration count as given by being set, not by their value. Past this point
  // either one implies a digitiser, so the two checks below need not ask for it again.
  if (error.empty() && o.digitizer.empty() && (o.digitizerRange || o.calibrate || o.digitizerDc || o.digitizerFloor))
    error = "--digitizer-range, --calibrate, --digitizer-dc and --digitizer-floor are the digitiser's: --digitizer PCM is needed";
  if (error.empty() && o.digitizerRange && o.calibrate) error = "--digitizer-range or --calibrate: the full scale is given or found, not both";
  // --calibrate itself needs --digitizer by the check above, so --no-prompt is accepted only with
  // both.
  if (error.empty() && o.noPrompt && !o.calibrate) error = "--no-prompt is --calibrate's";
  return p;
}

} // namespace bench
