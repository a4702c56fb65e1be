// Levels and steps as the scope states them. Samples are fractions of full scale: a
// full-scale sine has amplitude 1, its power (1/2) is 0 dBFS, as AES17 defines it.
#ifndef SCOPE_DSP_UNITS_H
#define SCOPE_DSP_UNITS_H

#include <cmath>

namespace dsp {

// A power ratio in dB; -inf for none.
inline double Db(double power) { return power > 0 ? 10 * std::log10(power) : -INFINITY; }

// 1, 2 or 5 times a power of ten, at least x (0 for none).
inline double RoundStepUp(double x) {
  if (!(x > 0)) return 0;
  const double power = std::pow(10, std::floor(std::log10(x)));
  for (const double m : {1.0, 2.0, 5.0})
    if (m * power >= x * (1 - 1e-12)) return m * power;
  return 10 * power;
}

} // namespace dsp

#endif
