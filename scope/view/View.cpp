/*
 * Computes changed views by value: each function takes a View and returns a copy, or a single
 * number, without touching the trace. Limits come from the trace's rate and duration or from the
 * sample format, and are themselves bounded so that short or empty traces still give usable
 * ranges.
 */
#include "View.h"

namespace scope {

namespace {

// The shortest view: eight samples, or the whole trace when it is shorter.
double Shortest(const Trace &trace, double length) { return std::min(length, 8.0 / std::max(1, trace.Rate())); }

// The floor of 1 ms gives an empty trace a view of nonzero length.
double Longest(const Trace &trace) { return std::max(trace.Seconds(), 1e-3); }

} // namespace

double TopHz(const Trace &trace, View view) {
  // The lower bound drops to the Nyquist frequency when that is under kLowestTopHz, since
  // std::clamp needs its bounds in order.
  const double nyquist = trace.Rate() / 2.0;
  return view.topHz > 0 ? std::clamp(view.topHz, std::min(kLowestTopHz, nyquist), nyquist) : nyquist;
}

View Shown(View view, double from, double to, const Trace &trace) {
  const double length = Longest(trace);
  // The width is settled before the position, so a view pushed past an end slides back whole: 8 to
  // 12 s of a 10 s trace becomes 6 to 10 s.
  const double width = std::isfinite(to - from) ? std::clamp(to - from, Shortest(trace, length), length) : length;
  from = std::isfinite(from) ? std::clamp(from, 0.0, std::max(0.0, length - width)) : 0.0;
  view.from = from;
  view.to = from + width;
  return view;
}

View WithCodes(View view, double low, double high) {
  // From bottom to top, four codes at least (single steps stand out), or a few of a
  // 24-bit float's steps.
  const double fewest = view.format.floating ? 1e-6 : 4;
  const double bottom = view.format.Lowest() - 1, top = view.format.Highest() + 1;
  // Negated so that NaN and reversed ends are caught too; 100 to 101 in codes widens to 98.5 to
  // 102.5.
  if (!(high - low >= fewest)) {
    const double middle = std::isfinite(low + high) ? (low + high) / 2 : view.format.Zero();
    low = middle - fewest / 2;
    high = middle + fewest / 2;
  }
  view.lowCode = std::clamp(low, bottom, top - fewest);
  view.highCode = std::clamp(high, view.lowCode + fewest, top);
  return view;
}

Axis NextAxis(Axis axis, const SampleFormat &format) {
  const auto next = static_cast<Axis>((static_cast<int>(axis) + 1) % (static_cast<int>(Axis::kVolts) + 1));
  return next == Axis::kVolts && !format.volts ? Axis::kCodes : next;
}

View WithFormat(View view, const SampleFormat &format) {
  if (view.format == format) return view;
  view.format = format;
  if (view.axis == Axis::kVolts && !format.volts) view.axis = Axis::kCodes;
  // The old level was a value of the previous format.
  view.triggerLevel = NAN;
  return WithCodes(view, format.Lowest(), format.Highest());
}

View WithBand(View view, double factor, const Trace &trace) {
  if (trace.Rate() <= 0) return view;
  const double nyquist = trace.Rate() / 2.0;
  // Scales the resolved top, because a stored 0 stands for Nyquist: at 48000 Hz, factor 0.5 then
  // gives 12000.
  view.topHz = std::clamp(TopHz(trace, view) * factor, std::min(nyquist, 100.0), nyquist);
  return view;
}

View WithLevels(View view, double lowStep, double highStep) {
  constexpr double kLowest = -200, kHighest = 20, kNarrowest = 10;
  view.lowDb = std::clamp(view.lowDb + lowStep, kLowest, view.highDb - kNarrowest);
  view.highDb = std::clamp(view.highDb + highStep, view.lowDb + kNarrowest, kHighest);
  return view;
}

View Newest(View view, double length, const Trace &trace, int columns) {
  const double column = length / std::max(1, columns);
  // Rounds down to a column: 10 s over 1000 columns of a 12.3456 s trace starts at 2.34 s. The
  // length must be above zero.
  view.from = std::max(0.0, std::floor((trace.Seconds() - length) / column) * column);
  view.to = view.from + length;
  return view;
}

double FollowedLength(double length, const Trace &trace) { return std::clamp(length, Shortest(trace, Longest(trace)), Longest(trace)); }

} // namespace scope
