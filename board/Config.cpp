#include "Config.h"

#include <quorvel/Quorvel.h>

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace board {
namespace {

struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Splits at unescaped separators; backslash escapes are kept for Unescape.
std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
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

template <typename T> std::optional<T> Number(const std::string &text) {
  int base = 10;
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  T value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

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
      const auto byte = i + 3 < text.size() ? Number<unsigned>("0x" + text.substr(i + 2, 2)) : std::nullopt;
      if (!byte) throw Malformed("name escape '" + text.substr(i, 4) + "' is not \\xHH");
      out += static_cast<char>(*byte);
      i += 3;
    } else if (i + 1 < text.size() && std::string("\\;,:").find(text[i + 1]) != std::string::npos) {
      out += text[++i];
    } else {
      throw Malformed("name escape at '" + text.substr(i) + "' is not \\\\, \\;, \\,, \\: or \\xHH");
    }
  }
  return out;
}

void ReadBoards(const std::string &text, Config &config) {
  for (const std::string &entry : Split(text, ';')) {
    const std::vector<std::string> fields = Split(entry, ':');
    const std::string what = "entry '" + entry + "'";
    if (fields.size() < 2) throw Malformed(what + " is not INDEX:PRODUCT_ID[:NAME]");
    const int index = Index(fields[0], what);
    const auto productId = Number<uint32_t>(fields[1]);
    if (!productId) throw Malformed(what + ": '" + fields[1] + "' is not a product ID such as 0x8068");
    std::string name;
    for (std::size_t f = 2; f < fields.size(); ++f) name += (f > 2 ? ":" : "") + Unescape(fields[f]);
    config.boards[index] = BoardSpec{*productId, name, std::nullopt};
  }
}

void ReadFaults(const std::string &text, Config &config) {
  for (const std::string &fault : Split(text, ',')) {
    const std::size_t eq = fault.find('=');
    const std::string key = fault.substr(0, eq);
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

} // namespace

Config ReadConfig(const std::function<const char *(const char *)> &getenv, std::string &error) {
  Config config;
  config.monitor.device = "default";
  const char *variable = "QUORVEL_BOARDS";
  try {
    if (const char *boards = getenv("QUORVEL_BOARDS"); boards && *boards) {
      if (std::string(boards) != "none") ReadBoards(boards, config);
    } else {
      config.boards[0] = BoardSpec{kDefaultProductId, "Frelisk simulated board", std::nullopt};
    }

    variable = "QUORVEL_PROBE";
    const char *probe = getenv(variable);
    if (!probe || !*probe) {
      for (int i = 0; i < 32 && !config.probeAnswersAs; ++i)
        if (config.boards[i]) config.probeAnswersAs = i;
    } else if (std::string(probe) != "none") {
      const int index = Index(probe, "value");
      if (!config.boards[index]) throw Malformed("no board at index " + std::to_string(index) + " to answer the probe");
      config.probeAnswersAs = index;
    }

    variable = "QUORVEL_FAULTS";
    if (const char *faults = getenv(variable); faults && *faults) ReadFaults(faults, config);

    variable = "QUORVEL_FIFO";
    if (const char *fifo = getenv(variable); fifo && *fifo) {
      const auto samples = Number<uint32_t>(fifo);
      if (!samples || *samples == 0) throw Malformed(std::string("'") + fifo + "' is not a number of samples above 0");
      config.fifoSamples = *samples;
    }

    variable = "QUORVEL_STATS";
    if (const char *stats = getenv(variable); stats && *stats) {
      if (std::string(stats) != "0" && std::string(stats) != "1") throw Malformed("expected 0 or 1");
      config.printStats = std::string(stats) == "1";
    }

    if (const char *capture = getenv("QUORVEL_CAPTURE")) config.capturePath = capture;

    variable = "QUORVEL_MONITOR";
    if (const char *monitor = getenv(variable); monitor && *monitor) config.monitor.device = monitor;

    variable = "QUORVEL_MONITOR_RATE";
    if (const char *rate = getenv(variable); rate && *rate) {
      const auto hz = Number<unsigned>(rate);
      if (!hz || *hz < 8000 || *hz > 384000) throw Malformed(std::string("'") + rate + "' is not a rate of 8000 to 384000 Hz");
      config.monitor.rateHz = *hz;
    }

    variable = "QUORVEL_MONITOR_LEVEL";
    if (const char *level = getenv(variable); level && *level) {
      double db = 0;
      const auto [end, ec] = std::from_chars(level, level + std::strlen(level), db);
      if (ec != std::errc() || *end || !(db <= 0 && db >= -200))
        throw Malformed(std::string("'") + level + "' is not a level in dB from -200 to 0");
      config.monitor.levelDb = db;
    }
  } catch (const Malformed &e) {
    error = std::string("quorvel: ") + variable + ": " + e.what() + "; reporting no boards";
    return Config{};
  }
  return config;
}

} // namespace board
