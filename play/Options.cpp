#include "Options.h"

#include <quorvel/Quorvel.h>

#include "Numbers.h"
#include "Synthesis.h"

namespace play {

const char *const kUsage =
    "usage: frelisk-play [OPTION...] FILE        play a sound file (- for standard input)\n"
    "       frelisk-play [OPTION...] --chirp START END    the chirp, from START to END Hz (k allowed)\n"
    "       frelisk-play [OPTION...] --semitones A B      the chirp between slider positions 0 to 120\n"
    "       frelisk-play --list                  the boards at every index\n"
    "options (--opt value or --opt=value):\n"
    "  --rate HZ        the output rate (a file's own by default; 44100 for the chirp and --raw)\n"
    "  --channel N      the channel of a multi-channel file to play, from 0 (default 0)\n"
    "  --raw            the input is raw little-endian 16-bit codes (with --write: so is the output)\n"
    "  --signed         with --raw: signed samples (code - 32768), as sox -t s16 writes, not codes\n"
    "  --frame-ms MS    the length of each frame sent to the board (default 250)\n"
    "  --loop N         play the input N times back to back; 0: until stopped (default 1)\n"
    "  --write OUT      write OUT.wav (or, with --raw, codes; - for standard output) instead of playing\n"
    "  --board N        the board's index, 0 to 31 or -3 (default: as the window chooses)\n"
    "  --range R        the board range, 0 to 3 (default 0)\n"
    "  --quiet          no progress line\n"
    "  --strict         an underrun (the board ran dry) is a failure: exit status 5\n"
    "  --help, --version\n"
    "exit status: 0 done, 1 the board failed, 2 a bad command line, 3 the input cannot be read,\n"
    "             4 not enough memory, 5 underruns with --strict, 130 or 143 stopped by Ctrl+C or SIGTERM\n";

namespace {

bool ChirpFrom(const std::vector<std::string> &values, bool semitones, Options &options, std::string &error) {
  if (values.size() != 2) {
    error = semitones ? "--semitones takes two positions, A and B" : "--chirp takes two frequencies, START and END";
    return false;
  }
  double hz[2];
  for (int i = 0; i < 2; ++i) {
    if (semitones) {
      const auto position = cli::ParseInteger(values[static_cast<std::size_t>(i)], 0, 120);
      if (!position) {
        error = "--semitones " + values[static_cast<std::size_t>(i)] + ": not a slider position from 0 to 120";
        return false;
      }
      hz[i] = NoteFrequency(static_cast<int32_t>(*position));
    } else {
      const auto value = cli::ParseNumber(values[static_cast<std::size_t>(i)]);
      if (!value) {
        error = "--chirp " + values[static_cast<std::size_t>(i)] + ": not a frequency in Hz";
        return false;
      }
      hz[i] = *value;
    }
  }
  options.input = Options::Input::kChirp;
  options.startHz = hz[0];
  options.endHz = hz[1];
  return true;
}

} // namespace

Parsed ParseOptions(const std::vector<std::string> &given) {
  // --opt=value is --opt value, as the scope takes it.
  std::vector<std::string> arguments;
  for (const std::string &a : given) {
    const std::size_t equals = a.find('=');
    if (a.starts_with("--") && equals != std::string::npos) {
      arguments.push_back(a.substr(0, equals));
      arguments.push_back(a.substr(equals + 1));
    } else {
      arguments.push_back(a);
    }
  }
  Parsed parsed;
  Options &o = parsed.options;
  std::vector<std::string> positional;
  bool chirp = false, semitones = false;
  auto fail = [&](std::string why) {
    parsed.error = std::move(why);
    return parsed;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &a = arguments[i];
    auto value = [&]() -> const std::string * { return i + 1 < arguments.size() ? &arguments[++i] : nullptr; };
    auto number = [&](std::optional<double> &into, double low, double high, const char *what) -> bool {
      const std::string *v = value();
      if (!v) return false;
      into = cli::ParseNumber(*v);
      if (!into || *into < low || *into > high) {
        parsed.error = a + " " + *v + ": " + what;
        return false;
      }
      return true;
    };
    auto integer = [&](long long &into, long long low, long long high, const char *what) -> bool {
      const std::string *v = value();
      if (!v) return false;
      const auto n = cli::ParseInteger(*v, low, high);
      if (!n) {
        parsed.error = a + " " + *v + ": " + what;
        return false;
      }
      into = *n;
      return true;
    };
    std::optional<double> real;
    long long whole = 0;
    bool ok = true;
    if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--version") o.version = true;
    else if (a == "--list") o.list = true;
    else if (a == "--quiet" || a == "-q") o.quiet = true;
    else if (a == "--raw") o.raw = true;
    else if (a == "--signed") o.rawSigned = true;
    else if (a == "--strict") o.strict = true;
    else if (a == "--chirp") chirp = true;
    else if (a == "--semitones") semitones = true;
    else if (a == "--rate") ok = number(o.rateHz, 1, 1e9, "not a rate in Hz");
    else if (a == "--frame-ms") {
      ok = number(real, 1, 60000, "not a frame length from 1 to 60000 ms");
      if (ok) o.frameMs = *real;
    } else if (a == "--channel") {
      ok = integer(whole, 0, 1023, "not a channel number from 0");
      o.channel = static_cast<int>(whole);
    } else if (a == "--loop") {
      ok = integer(o.loops, 0, 1LL << 40, "not a number of passes (0: until stopped)");
    } else if (a == "--board") {
      ok = integer(whole, QUORVEL_PROBE_INDEX, QUORVEL_DEVICE_COUNT - 1, "not a board index from 0 to 31 (or -3)");
      if (ok && whole < 0 && whole != QUORVEL_PROBE_INDEX) ok = false, parsed.error = "--board " + arguments[i] + ": not a board index from 0 to 31 (or -3)";
      o.board = static_cast<int>(whole);
    } else if (a == "--range") {
      ok = integer(whole, 0, 3, "not a range code from 0 to 3");
      o.range = static_cast<int>(whole);
    } else if (a == "--write") {
      const std::string *v = value();
      if (v) o.write = *v;
      ok = v != nullptr;
    } else if (a.size() > 1 && a[0] == '-' && !cli::ParseNumber(a)) {
      return fail("unknown option " + a);
    } else {
      positional.push_back(a);
    }
    if (!ok) return fail(parsed.error.empty() ? a + " needs a value" : parsed.error);
  }
  if (o.help || o.version || o.list) return parsed;
  if (chirp && semitones) return fail("give --chirp or --semitones, not both");
  if (chirp || semitones) {
    if (!ChirpFrom(positional, semitones, o, parsed.error)) return parsed;
    if (o.raw && !o.write) return fail("--raw is for a file's input or, with --write, the output");
  } else {
    if (positional.size() != 1) return fail(positional.empty() ? "nothing to play: give a FILE, --chirp or --semitones" : "give one FILE");
    o.input = Options::Input::kFile;
    o.file = positional.front();
  }
  if (o.write && o.loops == 0) return fail("--write with --loop 0 would never end");
  if (o.rawSigned && !o.raw) return fail("--signed is for --raw codes");
  if (o.write && *o.write == "-" && !o.raw) return fail("--write - writes codes: give --raw too");
  return parsed;
}

} // namespace play
