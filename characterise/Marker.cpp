#include "Marker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bench {

namespace {

constexpr double kLowHz = 1000, kHighHz = 8000;
// Of the best match, what another whole marker matches (one between samples, 0.95); one
// that lost or gained a millisecond matches 0.6 or less.
constexpr double kAsGood = 0.9;

double HighHz(double lowerRate) { return std::min(kHighHz, 0.4 * lowerRate); }

} // namespace

double MarkerAt(double t, double lowerRate) {
  if (t < 0 || t >= kMarkerSeconds) return 0;
  const double high = HighHz(lowerRate), x = t / kMarkerSeconds;
  const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * x);
  return 0.5 * hann * std::sin(2 * std::numbers::pi * (kLowHz * t + (high - kLowHz) * t * x / 2));
}

std::vector<double> MarkerSamples(double rate, double lowerRate) {
  std::vector<double> v(static_cast<std::size_t>(std::ceil(kMarkerSeconds * rate)));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = MarkerAt(static_cast<double>(i) / rate, lowerRate);
  return v;
}

std::optional<Found> FindMarker(const dsp::SampleReader &read, int64_t from, int64_t to, double rate, double lowerRate) {
  const std::vector<double> m = MarkerSamples(rate, lowerRate);
  const auto length = static_cast<int64_t>(m.size());
  if (to <= from) return std::nullopt;
  std::vector<double> x(static_cast<std::size_t>(to - from + length));
  read(from, static_cast<int>(x.size()), x.data());
  double markerEnergy = 0;
  for (const double v : m) markerEnergy += v * v;
  // The correlation at each lag, and how well the recording under the marker matches it.
  std::vector<double> c(static_cast<std::size_t>(to - from)), match(c.size());
  double energy = 0;
  for (int64_t j = 0; j < length; ++j) energy += x[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
  double bestMatch = 0;
  for (std::size_t k = 0; k < c.size(); ++k) {
    double sum = 0;
    for (std::size_t j = 0; j < m.size(); ++j) sum += m[j] * x[k + j];
    c[k] = sum;
    match[k] = energy > 0 ? std::abs(sum) / std::sqrt(markerEnergy * energy) : 0;
    bestMatch = std::max(bestMatch, match[k]);
    energy += x[k + m.size()] * x[k + m.size()] - x[k] * x[k];
    energy = std::max(energy, 0.0);
  }
  if (bestMatch < kLeastMatch) return std::nullopt;
  // The first of several markers as good, not whichever of them rounding favours: the
  // best within a marker's length of the first lag that matches nearly as well as any.
  std::size_t best = 0;
  while (match[best] < kAsGood * bestMatch) ++best;
  for (std::size_t k = best, end = std::min(c.size(), best + m.size()); k < end; ++k)
    if (match[k] > match[best]) best = k;
  // Between samples: the parabola through the peak and its neighbours.
  double offset = 0;
  if (best > 0 && best + 1 < c.size()) {
    const double a = std::abs(c[best - 1]), b = std::abs(c[best]), d = std::abs(c[best + 1]);
    const double curve = a - 2 * b + d;
    if (curve < 0) offset = std::clamp(0.5 * (a - d) / curve, -0.5, 0.5);
  }
  return Found{static_cast<double>(from) + static_cast<double>(best) + offset, match[best]};
}

double ClockPpm(double first, double second, double codesApart, double samplesPerCode) {
  return ((second - first) / (codesApart * samplesPerCode) - 1) * 1e6;
}

} // namespace bench
