/*
 * Finds level crossings in a growing trace and turns the newest usable one into a view. Follow
 * searches just the samples added since its last call, or a stretch at the end when armed, and
 * queues crossings in pending_ until the trace covers their span. A negative last_ is what marks
 * the trigger as armed, so Set and Arm can leave the old queue for Follow to drop.
 */
#include "Trigger.h"

#include <algorithm>
#include <cmath>

namespace scope {

void Trigger::Set(Edge edge, double level, double holdOff) {
  edge_ = edge;
  level_ = level;
  holdOff_ = holdOff;
  last_ = -1;
  fired_ = false;
}

void Trigger::Reset() {
  last_ = -1;
  searchedTo_ = 0;
  pending_.clear();
  fired_ = false;
}

std::vector<int64_t> Trigger::Crossings(const Trace &trace, int64_t from, int64_t end) const {
  constexpr int64_t kChunk = int64_t{1} << 20;
  std::vector<int64_t> found;
  // Each chunk is read from one sample earlier, so a crossing between two chunks is found; sample
  // 0 has no predecessor and cannot fire.
  for (from = std::max<int64_t>(from, 1); from < end; from += kChunk) {
    const std::vector<double> values = trace.Values(from - 1, std::min(kChunk, end - from) + 1);
    for (std::size_t i = 1; i < values.size(); ++i) {
      const double before = values[i - 1], now = values[i];
      if (edge_ == Edge::kRising ? before < level_ && now >= level_ : before > level_ && now <= level_)
        found.push_back(from - 1 + static_cast<int64_t>(i));
    }
    if (values.size() < 2) break;
  }
  return found;
}

std::optional<View> Trigger::Follow(const Trace &trace, View view) {
  constexpr int64_t kMostToArm = int64_t{1} << 24;  // samples looked back at when armed
  if (edge_ == Edge::kOff) return std::nullopt;
  const int rate = std::max(1, trace.Rate());
  const auto length = std::max<int64_t>(2, std::llround(view.Length() * rate));
  const int64_t before = length / 10, end = trace.Samples();
  const int64_t hold = std::max<int64_t>(1, std::llround(holdOff_ * rate));
  std::vector<int64_t> crossings;
  if (last_ < 0) {
    crossings = Crossings(trace, std::max<int64_t>(0, end - std::min(4 * length + hold, kMostToArm)), end);
    if (crossings.empty()) return std::nullopt;
    // One crossing alone (repeats far apart) is the first trigger.
    std::size_t first = crossings.size() > 1 ? 1 : 0;
    // Picks the crossing that ends the longest gap, the earlier on a tie: 10, 12, 14, 50, 52 gives
    // 50.
    for (std::size_t k = 2; k < crossings.size(); ++k)
      if (crossings[k] - crossings[k - 1] > crossings[first] - crossings[first - 1]) first = k;
    crossings.erase(crossings.begin(), crossings.begin() + static_cast<std::ptrdiff_t>(first));
    // Set back by the hold-off so that this first crossing passes the test below.
    last_ = crossings.front() - hold;
    pending_.clear();
  } else {
    crossings = Crossings(trace, searchedTo_, end);
  }
  searchedTo_ = end;
  // The hold-off counts from the last accepted crossing: with hold 100, crossings 10, 60 and 110
  // leave 10 and 110.
  for (const int64_t crossing : crossings)
    if (crossing >= last_ + hold) pending_.push_back(last_ = crossing);
  const auto fits = [&](int64_t trigger) { return trigger - before + length <= end; };
  const auto newest = std::find_if(pending_.rbegin(), pending_.rend(), fits);
  if (newest == pending_.rend()) return std::nullopt;
  view.from = static_cast<double>(*newest - before) / rate;
  view.to = view.from + static_cast<double>(length) / rate;
  firedAt_ = static_cast<double>(*newest) / rate;
  fired_ = true;
  // base() points just past the trigger shown, so it and the older ones go, while later ones wait
  // for their span.
  pending_.erase(pending_.begin(), newest.base());
  return Marked(view);
}

View Trigger::Marked(View view) const {
  view.triggerLevel = edge_ == Edge::kOff ? NAN : level_;
  view.triggerAt = edge_ == Edge::kOff || !fired_ ? NAN : firedAt_;
  return view;
}

} // namespace scope
