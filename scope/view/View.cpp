#include "View.h"

namespace scope {

namespace {

// The shortest view: eight samples, or the whole trace when it is shorter.
double Shortest(const Trace &trace, double length) { return std::min(length, 8.0 / std::max(1, trace.Rate())); }

double Longest(const Trace &trace) { return std::max(trace.Seconds(), 1e-3); }

} // namespace

double TopHz(const Trace &file, View span) {
  const double nyquist = file.Rate() / 2.0;
  return span.topHz > 0 ? std::clamp(span.topHz, std::min(kLowestTopHz, nyquist), nyquist) : nyquist;
}

View Shown(View span, double from, double to, const Trace &trace) {
  const double length = Longest(trace);
  const double width = std::isfinite(to - from) ? std::clamp(to - from, Shortest(trace, length), length) : length;
  from = std::isfinite(from) ? std::clamp(from, 0.0, std::max(0.0, length - width)) : 0.0;
  span.from = from;
  span.to = from + width;
  return span;
}

View WithCodes(View span, double low, double high) {
  constexpr double kFewest = 4;  // codes from bottom to top: single steps stand out
  if (!(high - low >= kFewest)) {
    const double middle = (low + high) / 2;
    low = middle - kFewest / 2;
    high = middle + kFewest / 2;
  }
  span.lowCode = std::clamp(low, -1.0, 65536.0 - kFewest);
  span.highCode = std::clamp(high, span.lowCode + kFewest, 65536.0);
  return span;
}

View WithBand(View span, double factor, const Trace &trace) {
  if (trace.Rate() <= 0) return span;
  const double nyquist = trace.Rate() / 2.0;
  span.topHz = std::clamp(TopHz(trace, span) * factor, std::min(nyquist, 100.0), nyquist);
  return span;
}

View WithLevels(View span, double lowStep, double highStep) {
  constexpr double kLowest = -200, kHighest = 20, kNarrowest = 10;
  span.lowDb = std::clamp(span.lowDb + lowStep, kLowest, span.highDb - kNarrowest);
  span.highDb = std::clamp(span.highDb + highStep, span.lowDb + kNarrowest, kHighest);
  return span;
}

View Newest(View span, double length, const Trace &trace, int columns) {
  const double column = length / std::max(1, columns);
  span.from = std::max(0.0, std::floor((trace.Seconds() - length) / column) * column);
  span.to = span.from + length;
  return span;
}

double FollowedLength(double length, const Trace &trace) { return std::clamp(length, Shortest(trace, Longest(trace)), Longest(trace)); }

} // namespace scope
