#include "Config.h"

#include <CaptureFormat.h>
#include <quorvel/Quorvel.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace board {
namespace {

// Carries only what is wrong with the value; the catchers put the key or variable name in front as
// it passes outwards.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Splits at unescaped separators; backslash escapes are kept for Unescape.
std::vector<std::string> Split(const std::string &text, char separator) {
  // Starting with one part means empty text yields one empty part, and "a;" yields "a" and "". A
  // trailing separator is therefore an empty entry, which the readers reject.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Taking the backslash and its follower as a pair keeps "\;" from splitting, while in "\\;"
    // the first two characters pair up and the semicolon still splits. A lone backslash at the end
    // is copied as it is, for Unescape to refuse.
    if (text[i] == '\\' && i + 1 < text.size()) {
      parts.back() += text.substr(i, 2);
      ++i;
    } else if (text[i] == separator) {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  return parts;
}

// Accepts decimal, or hexadecimal after 0x, and gives nullopt for anything else, including a value
// too large for T, a leading space or plus sign, and a minus sign when T is unsigned.
template <typename T> std::optional<T> Number(const std::string &text) {
  int base = 10;
  std::string digits = text;
  // The size test leaves a bare "0x" in base 10, where parsing stops at the x and the text is
  // refused.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  T value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The end check refuses trailing characters: "12a" parses as 12 but stops before the a.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The bounds matter beyond the message: callers use the result unchecked as a subscript into the
// 32 entries of Boards and as a shift count in 32-bit masks.
int Index(const std::string &text, const std::string &what) {
  const auto index = Number<int>(text);
  if (!index || *index < 0 || *index > 31) throw Malformed(what + ": '" + text + "' is not a device index 0 to 31");
  return *index;
}

// \\ \; \, \: and \xHH (any byte).
std::string Unescape(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == 'x') {
      // Both digits must be present before they are read, so "\x4" at the end of a name is
      // refused, while "\x41" gives the byte 0x41, an A.
      const auto byte = i + 3 < text.size() ? Number<unsigned>("0x" + text.substr(i + 2, 2)) : std::nullopt;
      if (!byte) throw Malformed("name escape '" + text.substr(i, 4) + "' is not \\xHH");
      out += static_cast<char>(*byte);
      // Three here and one from the loop step over the four characters of the escape.
      i += 3;
    } else if (i + 1 < text.size() && std::string("\\;,:").find(text[i + 1]) != std::string::npos) {
      out += text[++i];
    } else {
      throw Malformed("name escape at '" + text.substr(i) + "' is not \\\\, \\;, \\,, \\: or \\xHH");
    }
  }
  return out;
}

// Splits before unescaping, first at semicolons and then at colons, so an escaped separator inside
// a name survives both passes. Entries are stored as they are read, so a throw can leave boards
// partly filled.
void ReadBoards(const std::string &text, Boards &boards) {
  for (const std::string &entry : Split(text, ';')) {
    const std::vector<std::string> fields = Split(entry, ':');
    const std::string what = "entry '" + entry + "'";
    if (fields.size() < 2) throw Malformed(what + " is not INDEX:PRODUCT_ID[:NAME]");
    const int index = Index(fields[0], what);
    const auto productId = Number<uint32_t>(fields[1]);
    if (!productId) throw Malformed(what + ": '" + fields[1] + "' is not a product ID such as 0x8068");
    std::string name;
    // A name may hold plain colons: "0:0x8068:a:b" splits into four fields, and the last two are
    // joined again as "a:b".
    for (std::size_t f = 2; f < fields.size(); ++f) name += (f > 2 ? ":" : "") + Unescape(fields[f]);
    // A second entry for the same index replaces the first.
    boards[static_cast<std::size_t>(index)] = BoardSpec{*productId, name, std::nullopt};
  }
}

// Needs config.boards filled already, since name-length changes a board in place. Index faults add
// up when repeated: query-fails=1,query-fails=3 sets bits 1 and 3, a mask of 10. For fail-after
// the last one counts.
void ReadFaults(const std::string &text, Config &config) {
  for (const std::string &fault : Split(text, ',')) {
    const std::size_t eq = fault.find('=');
    const std::string key = fault.substr(0, eq);
    // A fault without "=" gets an empty value, which the number parsers refuse, so a bare "vanish"
    // is an error.
    const std::string value = eq == std::string::npos ? "" : fault.substr(eq + 1);
    const std::string what = "fault '" + fault + "'";
    if (key == "query-fails") {
      config.failingQueries |= 1u << Index(value, what);
    } else if (key == "vanish") {
      config.vanishing |= 1u << Index(value, what);
    } else if (key == "fail-after") {
      const auto frames = Number<uint64_t>(value);
      if (!frames) throw Malformed(what + ": expected fail-after=FRAMES");
      config.framesBeforeFailure = *frames;
    } else if (key == "name-length") {
      const std::size_t colon = value.find(':');
      // Without a colon this parses the whole value, which the next test then refuses. Negative
      // lengths are accepted.
      const auto length = Number<int32_t>(value.substr(colon == std::string::npos ? 0 : colon + 1));
      if (colon == std::string::npos || !length) throw Malformed(what + ": expected name-length=INDEX:LENGTH");
      const int index = Index(value.substr(0, colon), what);
      if (!config.boards[index]) throw Malformed(what + ": no board at index " + std::to_string(index));
      config.boards[index]->reportedNameLength = *length;
    } else {
      throw Malformed(what + " is not query-fails=INDEX, vanish=INDEX, fail-after=FRAMES or name-length=INDEX:LENGTH");
    }
  }
}

// A number of text, within low and high, or Malformed saying what was expected.
double Real(const std::string &text, double low, double high, const std::string &expected) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The range test is written as a negation so that NaN, which from_chars can read, fails it too;
  // infinities fall outside the finite bounds.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value >= low && value <= high))
    throw Malformed("'" + text + "' is not " + expected);
  return value;
}

// A whole number of text, within low and high.
int Whole(const std::string &text, int low, int high, const std::string &expected) {
  const auto value = Number<int>(text);
  if (!value || *value < low || *value > high) throw Malformed("'" + text + "' is not " + expected);
  return *value;
}


// Range C's volts, "LOW:HIGH".
template <int C> void ReadRange(const std::string &value, AnalogSettings &a) {
  // C is a template parameter so that each range has a plain function of its own to point to in
  // the table. "-5:5" stores {-5, 5}; equal ends are refused.
  const std::size_t colon = value.find(':');
  const std::string expected = "LOW:HIGH in volts from -1000 to 1000, LOW below HIGH";
  if (colon == std::string::npos) throw Malformed("'" + value + "' is not " + expected);
  const double low = Real(value.substr(0, colon), -1000, 1000, expected), high = Real(value.substr(colon + 1), -1000, 1000, expected);
  if (!(high > low)) throw Malformed("'" + value + "' is not " + expected);
  a.ranges[C] = {low, high};
}

// Each part of QUORVEL_ANALOG's model (see Analog.h): its key, and what reads its value.
struct AnalogPart {
  const char *key;
  void (*read)(const std::string &value, AnalogSettings &a);
};

const AnalogPart kAnalogParts[] = {
    {"oversample", [](const std::string &v, AnalogSettings &a) { a.oversample = Whole(v, 2, 64, "an oversampling of 2 to 64"); }},
    {"range0", ReadRange<0>},
    {"range1", ReadRange<1>},
    {"range2", ReadRange<2>},
    {"range3", ReadRange<3>},
    {"bits", [](const std::string &v, AnalogSettings &a) { a.bits = Whole(v, 1, 16, "a resolution of 1 to 16 bits"); }},
    {"gain", [](const std::string &v, AnalogSettings &a) { a.gainPercent = Real(v, -50, 50, "a gain error of -50 to 50 %"); }},
    {"offset", [](const std::string &v, AnalogSettings &a) { a.offsetLsb = Real(v, -32768, 32768, "an offset of -32768 to 32768 LSB"); }},
    {"inl",
     [](const std::string &v, AnalogSettings &a) {
       const std::size_t colon = v.find(':');
       const std::string shape = v.substr(0, colon);
       if (colon == std::string::npos || (shape != "bow" && shape != "s")) throw Malformed("'" + v + "' is not bow:LSB or s:LSB");
       a.inl = shape == "bow" ? AnalogSettings::Inl::kBow : AnalogSettings::Inl::kS;
       a.inlLsb = Real(v.substr(colon + 1), -10000, 10000, "an INL peak of -10000 to 10000 LSB");
     }},
    {"dnl", [](const std::string &v, AnalogSettings &a) { a.dnlLsb = Real(v, 0, 1000, "a DNL of 0 to 1000 LSB rms"); }},
    {"noise", [](const std::string &v, AnalogSettings &a) { a.noiseNvPerRootHz = Real(v, 0, 1e9, "a noise density of 0 to 1e9 nV/sqrt(Hz)"); }},
    {"jitter", [](const std::string &v, AnalogSettings &a) { a.jitterPs = Real(v, 0, 1e6, "a jitter of 0 to 1e6 ps rms"); }},
    {"hold",
     [](const std::string &v, AnalogSettings &a) {
       if (v != "on" && v != "off") throw Malformed("'" + v + "' is not on or off");
       a.hold = v == "on";
     }},
    {"settle", [](const std::string &v, AnalogSettings &a) { a.settleSeconds = Real(v, 0, 1, "a settling time constant of 0 to 1 s"); }},
    {"glitch", [](const std::string &v, AnalogSettings &a) { a.glitchNvs = Real(v, 0, 1e6, "a glitch impulse of 0 to 1e6 nV s"); }},
    {"filter",
     [](const std::string &v, AnalogSettings &a) {
       const std::size_t colon = v.find(':');
       if (colon == std::string::npos) throw Malformed("'" + v + "' is not ORDER:CUTOFF");
       a.filterOrder = Whole(v.substr(0, colon), 1, 8, "a filter order of 1 to 8");
       a.filterHz = Real(v.substr(colon + 1), 1, 1e9, "a cutoff of 1 Hz to 1 GHz");
     }},
    {"seed",
     [](const std::string &v, AnalogSettings &a) {
       const auto seed = Number<uint64_t>(v);
       if (!seed) throw Malformed("'" + v + "' is not a whole number");
       a.seed = *seed;
     }},
};

void ReadAnalog(const std::string &text, AnalogSettings &a) {
  for (const std::string &part : Split(text, ',')) {
    const std::size_t equals = part.find('=');
    const std::string key = part.substr(0, equals), value = equals == std::string::npos ? "" : part.substr(equals + 1);
    const auto known = std::find_if(std::begin(kAnalogParts), std::end(kAnalogParts), [&](const AnalogPart &p) { return key == p.key; });
    if (known == std::end(kAnalogParts))
      throw Malformed("'" + part +
                      "' is not oversample=N, rangeC=LOW:HIGH, bits=B, gain=%, offset=LSB, inl=bow:LSB or s:LSB, dnl=LSB, noise=nV, "
                      "jitter=ps, hold=on|off, settle=S, glitch=NVS, filter=ORDER:HZ or seed=N");
    try {
      known->read(value, a);
    } catch (const Malformed &e) {
      throw Malformed(key + ": " + e.what());
    }
  }
}

// Each setting: its variable, and what reads it into the configuration. A reader is
// called for every setting, set or not (value null or empty), in this order: the boards
// come before what refers to them.
struct Setting {
  const char *variable;
  void (*read)(const char *value, Config &config);
};

bool Set(const char *value) { return value && *value; }

// Both ends are allowed. The value must not be null, so callers test it with Set first.
template <typename T> T Bounded(const char *value, T low, T high, const char *expected) {
  const auto number = Number<T>(value);
  if (!number || *number < low || *number > high) throw Malformed(std::string("'") + value + "' is not " + expected);
  return *number;
}

const Setting kSettings[] = {
    {"QUORVEL_BOARDS",
     [](const char *value, Config &config) {
       // Unset or empty gives one default board at index 0; only "none" leaves the table empty.
       if (!Set(value))
         config.boards[0] = BoardSpec{kDefaultProductId, "Frelisk simulated board", std::nullopt};
       else if (std::string(value) != "none")
         ReadBoards(value, config.boards);
     }},
    {"QUORVEL_BOARDS_FILE",
     [](const char *value, Config &config) {
       if (!Set(value)) return;
       // QUORVEL_BOARDS has been parsed by now, so a malformed list there is still an error even
       // though a file takes its place.
       config.boardsFile = value;  // in the place of QUORVEL_BOARDS
       config.boards = {};         // read at every GetDevices
     }},
    {"QUORVEL_PROBE",
     [](const char *value, Config &config) {
       if (!Set(value)) {
         config.probeAnswersLowest = true;
         config.probeAnswersAs = LowestBoard(config.boards);
       } else if (std::string(value) != "none") {
         const int index = Index(value, "value");
         // With a boards file the table is empty at this point, so the index is taken without
         // checking that a board is there.
         if (!config.boards[index] && config.boardsFile.empty())
           throw Malformed("no board at index " + std::to_string(index) + " to answer the probe");
         config.probeAnswersAs = index;
       }
     }},
    {"QUORVEL_FAULTS",
     [](const char *value, Config &config) {
       if (Set(value)) ReadFaults(value, config);
     }},
    {"QUORVEL_FIFO",
     [](const char *value, Config &config) {
       if (Set(value)) config.fifoSamples = Bounded<uint32_t>(value, 1, UINT32_MAX, "a number of samples above 0");
     }},
    {"QUORVEL_STATS",
     [](const char *value, Config &config) {
       if (Set(value)) config.printStats = Bounded<int>(value, 0, 1, "0 or 1") == 1;
     }},
    {"QUORVEL_CAPTURE",
     [](const char *value, Config &config) {
       // Only null is skipped, because a std::string cannot be assigned from it.
       if (value) config.capturePath = value;
     }},
    {"QUORVEL_ANALOG_CAPTURE",
     [](const char *value, Config &config) {
       if (!Set(value)) return;
       if (!config.capturePath.empty() && capture::SameFile(config.capturePath, value))
         throw Malformed(std::string("'") + value + "' is the file QUORVEL_CAPTURE names; each capture needs a file of its own");
       config.analogCapturePath = value;
     }},
    {"QUORVEL_ANALOG",
     [](const char *value, Config &config) {
       if (Set(value)) ReadAnalog(value, config.analog);
     }},
    {"QUORVEL_MONITOR",
     [](const char *value, Config &config) { config.monitor.device = Set(value) ? value : "default"; }},
    {"QUORVEL_MONITOR_RATE",
     [](const char *value, Config &config) {
       if (Set(value)) config.monitor.rateHz = Bounded<unsigned>(value, 8000, 384000, "a rate of 8000 to 384000 Hz");
     }},
    {"QUORVEL_MONITOR_LEVEL",
     [](const char *value, Config &config) {
       if (!Set(value)) return;
       double db = 0;
       const auto [end, ec] = std::from_chars(value, value + std::strlen(value), db);
       // A nonzero *end means text was left over, as in "-6dB". The negated range also refuses
       // NaN.
       if (ec != std::errc() || *end || !(db <= 0 && db >= -200))
         throw Malformed(std::string("'") + value + "' is not a level in dB from -200 to 0");
       config.monitor.levelDb = db;
     }},
    {"QUORVEL_CLOCK",
     [](const char *value, Config &config) {
       if (!Set(value) || std::string(value) == "real") return;
       if (std::string(value) != "free") throw Malformed(std::string("'") + value + "' is not real or free");
       config.freeClock = true;
       config.monitor.device.clear();  // nothing to hear at machine speed
     }},
};

} // namespace

// Scans upwards, so boards at 3 and 7 give 3.
std::optional<int> LowestBoard(const Boards &boards) {
  for (int i = 0; i < QUORVEL_DEVICE_COUNT; ++i)
    if (boards[static_cast<std::size_t>(i)]) return i;
  return std::nullopt;
}

bool ParseBoards(const std::string &text, Boards &boards, std::string &error) {
  // Parsing into a local table keeps the caller's boards intact if a later entry is malformed; on
  // success the whole table is replaced, not merged.
  Boards read;
  try {
    if (text != "none" && !text.empty()) ReadBoards(text, read);
  } catch (const Malformed &e) {
    error = e.what();
    return false;
  }
  boards = read;
  return true;
}

Config ReadConfig(const std::function<const char *(const char *)> &getenv, std::string &error) {
  Config config;
  for (const Setting &setting : kSettings) {
    try {
      setting.read(getenv(setting.variable), config);
    } catch (const Malformed &e) {
      error = std::string("quorvel: ") + setting.variable + ": " + e.what() + "; reporting no boards";
      // The first malformed value ends the reading, and a fresh Config drops the settings already
      // read, so no half-applied configuration gets out.
      return Config{};
    }
  }
  return config;
}

} // namespace board
