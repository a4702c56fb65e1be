#include "Linearity.h"

#include <cmath>
#include <cstddef>

namespace dsp {

namespace {

// Keeps the value of largest magnitude and where it is.
void Largest(double value, int at, double &largest, int &where) {
  if (std::abs(value) > std::abs(largest)) largest = value, where = at;
}

} // namespace

Linearity LinearityOf(const std::vector<double> &level, int zeroCode) {
  Linearity l;
  const auto n = static_cast<int>(level.size());
  if (n < 2) return l;
  const double last = n - 1;
  const double slope = (level.back() - level.front()) / last;
  l.offsetLsb = level[static_cast<std::size_t>(zeroCode)] - zeroCode;
  l.gainErrorPercent = 100 * (slope - 1);
  // The least-squares line, about the codes' mean so that its sums stay exact.
  const double meanCode = last / 2;
  double meanLevel = 0;
  for (const double v : level) meanLevel += v;
  meanLevel /= n;
  double cross = 0, squares = 0;
  for (int c = 0; c < n; ++c) {
    const double dc = c - meanCode;
    cross += dc * (level[static_cast<std::size_t>(c)] - meanLevel);
    squares += dc * dc;
  }
  const double fitSlope = cross / squares;
  l.inl.resize(level.size());
  l.inlBestFit.resize(level.size());
  for (int c = 0; c < n; ++c) {
    const double v = level[static_cast<std::size_t>(c)];
    l.inl[static_cast<std::size_t>(c)] = v - (level.front() + slope * c);
    l.inlBestFit[static_cast<std::size_t>(c)] = v - (meanLevel + fitSlope * (c - meanCode));
    Largest(l.inl[static_cast<std::size_t>(c)], c, l.inlMax, l.inlMaxCode);
    Largest(l.inlBestFit[static_cast<std::size_t>(c)], c, l.inlBestFitMax, l.inlBestFitMaxCode);
  }
  l.dnl.resize(level.size() - 1);
  double sum = 0;
  for (int c = 0; c + 1 < n; ++c) {
    const double step = level[static_cast<std::size_t>(c) + 1] - level[static_cast<std::size_t>(c)];
    const double dnl = step / slope - 1;
    l.dnl[static_cast<std::size_t>(c)] = dnl;
    sum += dnl * dnl;
    Largest(dnl, c, l.dnlMax, l.dnlMaxCode);
    if (step < 0) ++l.backwardSteps;
  }
  l.dnlRms = std::sqrt(sum / last);
  return l;
}

} // namespace dsp
