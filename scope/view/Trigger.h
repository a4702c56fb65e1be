// A bench scope's edge trigger on a growing trace: while following, the view holds the
// newest trigger whose whole span is in the trace, a tenth of the view after its start.
#ifndef SCOPE_VIEW_TRIGGER_H
#define SCOPE_VIEW_TRIGGER_H

#include <CaptureFormat.h>
#include <cstdint>
#include <optional>
#include <vector>

#include "Trace.h"
#include "View.h"

namespace scope {

enum class Edge { kOff, kRising, kFalling };

class Trigger {
public:
  static constexpr double kMiddleLevel = capture::kZeroSampleCode - 0.5;  // between the two middle codes
  // The same for values of format: between its middle codes, or 0.
  static double MiddleOf(const SampleFormat &format) { return format.floating ? 0.0 : format.Zero() - 0.5; }

  Edge GetEdge() const { return edge_; }
  double Level() const { return level_; }
  double HoldOff() const { return holdOff_; }  // seconds
  bool Fired() const { return fired_; }        // since it was set, a trigger was shown

  // A sample crossing level (a value) on that edge fires, no sooner than holdOff seconds
  // after the last; armed anew, nothing shown yet.
  void Set(Edge edge, double level, double holdOff);
  // Armed anew (the view's length changed): the next trigger is looked for afresh.
  void Arm() { last_ = -1; }
  // Of another trace: armed anew, nothing searched or shown yet.
  void Reset();

  // While following: the view of span's length from just before the newest trigger whose
  // span is all in the trace, triggers at least the hold-off apart; none while none fits.
  // Armed anew, the first trigger is the crossing after the longest stretch without one
  // in the last four views' length, which on a repeating signal is the same point of
  // every repeat; a crossing alone there is the first.
  std::optional<View> Follow(const Trace &trace, View view);
  // The view with the trigger marked on it: its level, and where it fired (NaN: none).
  View Marked(View view) const;

private:
  // The samples from `from` to end that cross the level on the edge.
  std::vector<int64_t> Crossings(const Trace &trace, int64_t from, int64_t end) const;

  Edge edge_ = Edge::kOff;
  double level_ = kMiddleLevel;
  double holdOff_ = 0;
  int64_t last_ = -1, searchedTo_ = 0;  // samples; last_ -1: armed anew
  std::vector<int64_t> pending_;        // triggers whose span is not all in the trace yet
  bool fired_ = false;
  double firedAt_ = NAN;  // seconds
};

} // namespace scope

#endif
