// The four-parameter sine fit of IEEE Std 1241: the sine A cos(w n) + B sin(w n) + C that
// fits samples best in the least-squares sense, its frequency w found by iteration from
// a first guess. What is left over is the record's noise and distortion, measured in
// time rather than through a window.
#ifndef SCOPE_DSP_SINEFIT_H
#define SCOPE_DSP_SINEFIT_H

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "Spectrum.h"

namespace dsp {

// What the fit's last iteration shows of one half of the record: the frequency one more
// step of it would move to in that half alone, and the mean square the whole's sine leaves
// there (as residualPower); NaN where the iteration ended without converging or the
// half's equations are singular.
struct HalfStep {
  double cyclesPerSample = NAN;
  double residualPower = NAN;
};

struct SineFit {
  double cyclesPerSample = 0;
  double amplitude = 0;  // fractions of full scale
  double offset = 0;     // fractions of full scale
  double residualPower = 0;  // the mean square left over, relative to a full-scale sine's power
  std::array<HalfStep, 2> halves;  // of samples [first, middle) and [middle, end), middle = first + (end - first) / 2
};

// Fits samples [first, end) from a guess of the frequency in cycles per sample, made
// from a spectrum of guessedFrom points; none when the record cannot tell the sine
// apart (too short, or a tone at 0 Hz or half the rate).
std::optional<SineFit> FitSine(const SampleReader &read, int64_t first, int64_t end, double guessCyclesPerSample,
                               int64_t guessedFrom);

} // namespace dsp

#endif
