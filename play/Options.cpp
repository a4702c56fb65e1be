#include "Options.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include <quorvel/Quorvel.h>

#include "Numbers.h"
#include "Synthesis.h"

namespace play {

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

namespace {

// What the command line has given so far.
struct Reading {
  Options options;
  bool chirp = false, semitones = false;
  int signals = 0;                  // --sine, --two-tone, ...: one at most
  bool signalOption = false;        // --level, --duration, ...
  bool sineOption = false, twoToneOption = false, sweepOption = false;
  Signal::Kind kind = Signal::Kind::kSine;
  std::vector<std::string> positional;
};

// Applies an option to what has been read: empty, or what is wrong with its value.
using Apply = std::function<std::string(Reading &, const std::string &name, const std::string &value)>;

// Where --help shows an option: as a way to run the program (with other options, or
// alone), or among the options.
enum class Shown { kUsage, kAlone, kOption };

struct Option {
  std::vector<std::string_view> names;  // the long name, then its short aliases
  bool takesValue;
  Apply apply;
  Shown shown;
  std::string_view values, help;  // the values' names and what the option does, for --help
};

Apply Flag(bool Reading::*field) {
  return [field](Reading &r, const std::string &, const std::string &) { return r.*field = true, std::string(); };
}
Apply Flag(bool Options::*field) {
  return [field](Reading &r, const std::string &, const std::string &) { return r.options.*field = true, std::string(); };
}

// A number from low to high (k and M allowed), or a whole one.
Apply Real(double low, double high, const char *what, std::function<void(Options &, double)> set) {
  return [=](Reading &r, const std::string &name, const std::string &value) {
    const auto n = cli::ParseNumber(value);
    if (!n || *n < low || *n > high) return name + " " + value + ": " + what;
    set(r.options, *n);
    return std::string();
  };
}
Apply Whole(long long low, long long high, const char *what, std::function<void(Options &, long long)> set) {
  return [=](Reading &r, const std::string &name, const std::string &value) {
    const auto n = cli::ParseInteger(value, low, high);
    if (!n) return name + " " + value + ": " + what;
    set(r.options, *n);
    return std::string();
  };
}

// A test signal of that kind; its value, if any, applied.
Apply SignalKind(Signal::Kind kind, Apply apply) {
  return [=](Reading &r, const std::string &name, const std::string &value) {
    ++r.signals;
    r.kind = kind;
    return apply ? apply(r, name, value) : std::string();
  };
}

// An option that goes with others: noted, so that it is refused without them.
Apply Noted(bool Reading::*given, Apply apply) {
  return [=](Reading &r, const std::string &name, const std::string &value) {
    r.*given = true;
    return apply(r, name, value);
  };
}

// A:B, two amplitudes above 0.
Apply Ratio() {
  return [](Reading &r, const std::string &name, const std::string &value) {
    const std::size_t colon = value.find(':');
    const auto a = colon == std::string::npos ? std::nullopt : cli::ParseNumber(value.substr(0, colon));
    const auto b = colon == std::string::npos ? std::nullopt : cli::ParseNumber(value.substr(colon + 1));
    if (!a || !b || !(*a > 0) || !(*b > 0)) return name + " " + value + ": not A:B with both above 0";
    r.options.signal.ratio = *a / *b;
    return std::string();
  };
}

// The two frequencies of --two-tone or --sweep, from the words after the options.
std::string TwoFrequencies(const std::vector<std::string> &values, const char *option, Signal &signal) {
  if (values.size() != 2) return std::string(option) + " takes two frequencies";
  const auto a = cli::ParseNumber(values[0]), b = cli::ParseNumber(values[1]);
  if (!a || !b || !(*a > 0) || !(*b > 0)) return std::string(option) + " " + values[0] + " " + values[1] + ": not two frequencies above 0 Hz";
  signal.hz = *a;
  signal.hz2 = *b;
  return {};
}

// A test signal and the options that go with it.
std::string CheckSignal(Reading &r) {
  Options &o = r.options;
  if (r.signals > 1 || (r.signals == 1 && (r.chirp || r.semitones))) return "give one signal: a FILE, --chirp, --semitones, --sine, --two-tone, --sweep, --noise, --square or --dc";
  const bool sine = r.signals == 1 && r.kind == Signal::Kind::kSine;
  if (r.signalOption && r.signals == 0) return "--level, --duration, --dither and --seed go with a signal: --sine, --two-tone, --sweep, --noise, --square or --dc";
  if (r.sineOption && !sine) return "--coherent and --record go with --sine";
  if (o.record && !o.coherent) return "--record goes with --coherent";
  if (r.twoToneOption && !(r.signals == 1 && r.kind == Signal::Kind::kTwoTone)) return "--ratio goes with --two-tone";
  if (r.sweepOption && !(r.signals == 1 && r.kind == Signal::Kind::kSweep)) return "--log goes with --sweep";
  if (r.signals == 0) return {};
  o.input = Options::Input::kSignal;
  o.signal.kind = r.kind;
  if (r.kind == Signal::Kind::kTwoTone) return TwoFrequencies(r.positional, "--two-tone", o.signal);
  if (r.kind == Signal::Kind::kSweep) return TwoFrequencies(r.positional, "--sweep", o.signal);
  return r.positional.empty() ? std::string() : "a signal plays no FILE";
}

// 0 to 31, or the probe's -3.
Apply Board() {
  const Apply index = Whole(0, QUORVEL_DEVICE_COUNT - 1, "not a board index from 0 to 31 (or -3)",
                            [](Options &o, long long v) { o.board = static_cast<int>(v); });
  return [index](Reading &r, const std::string &name, const std::string &value) {
    if (cli::ParseInteger(value, QUORVEL_PROBE_INDEX, QUORVEL_PROBE_INDEX)) return r.options.board = QUORVEL_PROBE_INDEX, std::string();
    return index(r, name, value);
  };
}

// From 1, as the scope counts; 0, which once meant the first, is refused so that an old
// script does not play another channel.
Apply Channel() {
  const Apply from1 = Whole(1, 1024, "not a channel number from 1 to 1024", [](Options &o, long long v) { o.channel = static_cast<int>(v - 1); });
  return [from1](Reading &r, const std::string &name, const std::string &value) {
    if (cli::ParseInteger(value, 0, 0)) return name + " " + value + ": channels count from 1";
    return from1(r, name, value);
  };
}

const std::vector<Option> &Table() {
  using enum Shown;
  static const std::vector<Option> table = {
      {{"--chirp"}, false, Flag(&Reading::chirp), kUsage, "START END", "the chirp, from START to END Hz (k allowed)"},
      {{"--semitones"}, false, Flag(&Reading::semitones), kUsage, "A B", "the chirp between slider positions 0 to 120"},
      {{"--sine"}, true, SignalKind(Signal::Kind::kSine, Real(1e-6, 1e9, "not a frequency in Hz", [](Options &o, double v) { o.signal.hz = v; })),
       kUsage, "F", "a sine of F Hz (e.g. --sine 997 --level -1 --coherent --write t.wav)"},
      {{"--two-tone"}, false, SignalKind(Signal::Kind::kTwoTone, nullptr), kUsage, "F1 F2", "two sines, their sum at the level (e.g. --two-tone 60 7k --ratio 4:1)"},
      {{"--sweep"}, false, SignalKind(Signal::Kind::kSweep, nullptr), kUsage, "START END", "a sine sweeping linearly, or with --log exponentially"},
      {{"--noise"}, true, SignalKind(Signal::Kind::kNoise, [](Reading &r, const std::string &name, const std::string &v) {
         if (v != "white" && v != "pink") return name + " " + v + ": not white or pink";
         return r.options.signal.pink = v == "pink", std::string();
       }),
       kUsage, "white|pink", "noise at an rms level (e.g. --noise pink --level -20 --seed 3)"},
      {{"--square"}, true, SignalKind(Signal::Kind::kSquare, Real(1e-6, 1e9, "not a frequency in Hz", [](Options &o, double v) { o.signal.hz = v; })),
       kUsage, "F", "a square wave (e.g. --square 1k --level -6)"},
      {{"--dc"}, true, SignalKind(Signal::Kind::kDc, Whole(0, 65535, "not a code from 0 to 65535", [](Options &o, long long v) { o.signal.dcCode = static_cast<int>(v); })),
       kUsage, "CODE", "one code, 0 to 65535 (e.g. --dc 32768)"},
      {{"--list"}, false, Flag(&Options::list), kAlone, "", "the boards at every index"},
      {{"--rate"}, true, Real(1, 1e9, "not a rate in Hz", [](Options &o, double v) { o.rateHz = v; }), kOption, "HZ",
       "the output rate (a file's own by default; 44100 for the chirp and --raw)"},
      {{"--channel"}, true, Channel(), kOption, "N", "the channel of a multi-channel file to play, from 1 (default 1)"},
      {{"--raw"}, false, Flag(&Options::raw), kOption, "", "the input is raw little-endian 16-bit codes (with --write: so is the output)"},
      {{"--signed"}, false, Flag(&Options::rawSigned), kOption, "", "with --raw: signed samples (code - 32768), as sox -t s16 writes, not codes"},
      {{"--frame-ms"}, true, Real(1, 60000, "not a frame length from 1 to 60000 ms", [](Options &o, double v) { o.frameMs = v; }), kOption, "MS",
       "the length of each frame sent to the board (default 250)"},
      {{"--loop"}, true, Whole(0, 1LL << 40, "not a number of passes (0: until stopped)", [](Options &o, long long v) { o.loops = v; }), kOption, "N",
       "play the input N times back to back; 0: until stopped (default 1)"},
      {{"--write"}, true, [](Reading &r, const std::string &, const std::string &v) { return r.options.write = v, std::string(); }, kOption, "OUT",
       "write OUT.wav (or, with --raw, codes; - for standard output) instead of playing"},
      {{"--board"}, true, Board(), kOption, "N", "the board's index, 0 to 31 or -3 (default: as the window chooses)"},
      {{"--range"}, true, Whole(0, 3, "not a range code from 0 to 3", [](Options &o, long long v) { o.range = static_cast<int>(v); }), kOption, "R",
       "the board range, 0 to 3 (default 0)"},
      {{"--level"}, true, Noted(&Reading::signalOption, Real(-400, 0, "not a level in dBFS from -400 to 0 (a full-scale sine is 0 dBFS)", [](Options &o, double v) { o.signal.levelDbfs = v; })),
       kOption, "DBFS", "a signal's peak level (noise: rms), 0 or less (a full-scale sine is 0 dBFS; default -1)"},
      {{"--duration"}, true, Noted(&Reading::signalOption, Real(1e-9, 1e7, "not a duration in seconds above 0", [](Options &o, double v) { o.seconds = v; })),
       kOption, "S", "a signal's length in seconds (default 1)"},
      {{"--ratio"}, true, Noted(&Reading::twoToneOption, Ratio()), kOption, "A:B", "the two tones' amplitudes (default 1:1)"},
      {{"--log"}, false, Noted(&Reading::sweepOption, [](Reading &r, const std::string &, const std::string &) { return r.options.signal.logSweep = true, std::string(); }),
       kOption, "", "the sweep exponential"},
      {{"--coherent"}, false, Noted(&Reading::sineOption, Flag(&Options::coherent)), kOption, "",
       "a whole, prime number of the sine's cycles in its record (said), seamless in a loop"},
      {{"--record"}, true, Noted(&Reading::sineOption, Whole(16, int64_t{1} << 31, "not a record of 16 to 2^31 samples", [](Options &o, long long v) { o.record = v; })),
       kOption, "N", "with --coherent: the record's samples (default: the duration's, to a power of two)"},
      {{"--dither"}, true, Noted(&Reading::signalOption, [](Reading &r, const std::string &name, const std::string &v) {
         if (v != "tpdf" && v != "none") return name + " " + v + ": not tpdf or none";
         return r.options.dither = v == "tpdf", std::string();
       }),
       kOption, "D", "tpdf (+-1 LSB triangular, before the rounding) or none (the default)"},
      {{"--seed"}, true, Noted(&Reading::signalOption, Whole(0, int64_t{1} << 62, "not a seed from 0", [](Options &o, long long v) { o.seed = static_cast<uint64_t>(v); })),
       kOption, "N", "the noise's and the dither's seed, so that a run can be repeated (default 1)"},
      {{"--quiet", "-q"}, false, Flag(&Options::quiet), kOption, "", "no progress line"},
      {{"--strict"}, false, Flag(&Options::strict), kOption, "", "an underrun (the board ran dry) is a failure: exit status 5"},
      {{"--help", "-h"}, false, Flag(&Options::help), kOption, "", "this text"},
      {{"--version"}, false, Flag(&Options::version), kOption, "", "the program's version"},
  };
  return table;
}

const Option *Find(const std::string &argument) {
  for (const Option &option : Table())
    if (std::find(option.names.begin(), option.names.end(), argument) != option.names.end()) return &option;
  return nullptr;
}

// The input: a test signal, the chirp, or one FILE.
std::string CheckInput(Reading &r) {
  Options &o = r.options;
  if (r.chirp && r.semitones) return "give --chirp or --semitones, not both";
  if (const std::string error = CheckSignal(r); !error.empty() || o.input == Options::Input::kSignal) return error;
  if (r.chirp || r.semitones) {
    std::string error;
    if (!ChirpFrom(r.positional, r.semitones, o, error)) return error;
    if (o.raw && !o.write) return "--raw is for a file's input or, with --write, the output";
    return {};
  }
  if (r.positional.size() != 1) return r.positional.empty() ? "nothing to play: give a FILE, --chirp, --sine or another signal" : "give one FILE";
  o.input = Options::Input::kFile;
  o.file = r.positional.front();
  return {};
}

// What no single option can say: the options together.
std::string Check(Reading &r) {
  Options &o = r.options;
  if (o.help || o.version || o.list) return {};
  if (const std::string error = CheckInput(r); !error.empty()) return error;
  if (o.write && o.loops == 0) return "--write with --loop 0 would never end";
  if (o.rawSigned && !o.raw) return "--signed is for --raw codes";
  if (o.write && *o.write == "-" && !o.raw) return "--write - writes codes: give --raw too";
  return {};
}

} // namespace

std::string Usage() {
  // Each line's text starts in a column of its own kind, or two spaces after a long name.
  const auto line = [](std::string left, std::size_t column, std::string_view help) {
    left.resize(std::max(column, left.size() + 2), ' ');
    return left.append(help) + "\n";
  };
  const auto named = [](const Option &o) {
    std::string names;
    for (std::size_t i = 1; i < o.names.size(); ++i) names.append(o.names[i]).append(", ");
    return names.append(o.names.front()).append(o.values.empty() ? "" : " ").append(o.values);
  };
  std::string usage = line("usage: frelisk-play [OPTION...] FILE", 52, "play a sound file (- for standard input)");
  for (const Option &o : Table())
    if (o.shown != Shown::kOption)
      usage += line(std::string("       frelisk-play ") + (o.shown == Shown::kUsage ? "[OPTION...] " : "") + named(o), 52, o.help);
  usage += "options (--opt value or --opt=value):\n";
  for (const Option &o : Table())
    if (o.shown == Shown::kOption) usage += line("  " + named(o), 19, o.help);
  return usage + "exit status: 0 done, 1 the board failed, 2 a bad command line, 3 the input cannot be read,\n"
                 "             4 not enough memory, 5 underruns with --strict, 130 or 143 stopped by Ctrl+C or SIGTERM\n";
}

Parsed ParseOptions(const std::vector<std::string> &arguments) {
  Reading reading;
  Parsed parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i], value;
    // --opt=value is --opt value, as the scope takes it.
    const std::size_t equals = name.find('=');
    const bool joined = name.starts_with("--") && equals != std::string::npos;
    if (joined) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const Option *option = Find(name);
    if (!option) {
      if (name.size() > 1 && name[0] == '-' && !cli::ParseNumber(name)) return {{}, "unknown option " + arguments[i]};
      reading.positional.push_back(arguments[i]);
      continue;
    }
    if (option->takesValue && !joined) {
      if (i + 1 == arguments.size()) return {{}, name + " needs a value"};
      value = arguments[++i];
    }
    if (!option->takesValue && joined) return {{}, name + " takes no value"};
    if (std::string error = option->apply(reading, name, value); !error.empty()) return {{}, error};
  }
  parsed.error = Check(reading);
  parsed.options = std::move(reading.options);
  return parsed;
}

} // namespace play
