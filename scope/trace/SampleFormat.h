// How a capture stores its samples, and the values the scope shows them as. An integer
// sample is shown as a code, the sample plus half the codes (so that a 16-bit file's
// values are the board's own codes, 0 to 65535); a float sample as it is, full scale
// at +-1.0. A full-scale sine swings FullScale() either side of Zero().
#ifndef SCOPE_SAMPLEFORMAT_H
#define SCOPE_SAMPLEFORMAT_H

#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace scope {

struct SampleFormat {
  bool floating = false;
  int bits = 16;  // 16, 24 or 32 for integers; 32 or 64 for floats
  // The volts at either end of full scale, where the file says (the simulated board's
  // analog output does).
  std::optional<std::array<double, 2>> volts;

  double Zero() const { return floating ? 0.0 : std::ldexp(1.0, bits - 1); }
  double FullScale() const { return floating ? 1.0 : std::ldexp(1.0, bits - 1); }
  // The values a sample can take without going over full scale.
  double Lowest() const { return floating ? -1.0 : 0.0; }
  double Highest() const { return floating ? 1.0 : std::ldexp(1.0, bits) - 1; }
  // The smallest step between values worth showing apart: a code, or none.
  double Step() const { return floating ? 0.0 : 1.0; }
  // A value in volts (NaN where the file does not say).
  double Volts(double value) const {
    if (!volts) return NAN;
    const auto [low, high] = *volts;
    return low + ((value - Zero()) / FullScale() + 1) / 2 * (high - low);
  }
  double ValueOfVolts(double v) const { return volts ? Zero() + (2 * (v - (*volts)[0]) / ((*volts)[1] - (*volts)[0]) - 1) * FullScale() : NAN; }
  // "24-bit", "32-bit float".
  std::string Name() const { return std::to_string(bits) + (floating ? "-bit float" : "-bit"); }
  bool operator==(const SampleFormat &) const = default;
};

} // namespace scope

#endif
