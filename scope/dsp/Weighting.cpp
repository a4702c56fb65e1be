#include "Weighting.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {

// IEC 61672-1's A-curve: the poles of its annex E, in Hz.
constexpr double kF1 = 20.598997, kF2 = 107.65265, kF3 = 737.86223, kF4 = 12194.217;

double ARaw(double hz) {
  const double f2 = hz * hz;
  return kF4 * kF4 * f2 * f2 / ((f2 + kF1 * kF1) * std::sqrt((f2 + kF2 * kF2) * (f2 + kF3 * kF3)) * (f2 + kF4 * kF4));
}

} // namespace

const char *Name(Weighting weighting) { return weighting == Weighting::kA ? "A" : "none"; }

double WeightingPower(Weighting weighting, double hz) {
  if (weighting == Weighting::kNone) return 1;
  const double gain = ARaw(hz) / ARaw(1000);
  return gain * gain;
}

PowerSpectrum Weighted(const PowerSpectrum &spectrum, Weighting weighting, double referenceHz) {
  PowerSpectrum weighted = spectrum;
  const double reference = WeightingPower(weighting, referenceHz);
  for (std::size_t k = 0; k < weighted.mean.size(); ++k) {
    const double gain = WeightingPower(weighting, static_cast<double>(k) * spectrum.binHz) / reference;
    weighted.mean[k] *= gain;
    weighted.peak[k] *= gain;
  }
  return weighted;
}

double BandPower(const PowerSpectrum &spectrum) {
  if (spectrum.Empty()) return 0;
  const int last = static_cast<int>(spectrum.mean.size()) - 1;
  const int lo = std::clamp(static_cast<int>(std::ceil(spectrum.settings.bandLow / spectrum.binHz - 1e-9)), 1, std::max(1, last));
  const int hi = std::clamp(static_cast<int>(std::floor(spectrum.settings.bandHigh / spectrum.binHz + 1e-9)), 0, last);
  double sum = 0;
  for (int k = lo; k <= hi; ++k) sum += spectrum.mean[static_cast<std::size_t>(k)];
  return sum / spectrum.enbwBins;
}

} // namespace dsp
