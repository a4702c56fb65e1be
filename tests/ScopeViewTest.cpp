// The scope's view floor, without Qt: the trigger and the follower of a series.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "Follower.h"
#include "ScopeCaptures.h"
#include "Trigger.h"

namespace {

using namespace scope;
using namespace scope_captures;

class Scope : public ScopeCaptures {};

// The trigger alone, on a trace that grows: each view it gives starts a tenth of its
// length before a rising crossing, at the same point of every repeat, triggers at least
// the hold-off apart; off, or with nothing crossing, it gives none.
TEST_F(Scope, TheTriggerGivesTheSpanOfTheNewestTriggerThatFits) {
  constexpr int kPeriod = 1000;  // samples: a ramp up through the middle code, then rest
  std::vector<uint16_t> period(kPeriod, 20000);
  for (int i = 0; i < 200; ++i) period[static_cast<std::size_t>(i)] = static_cast<uint16_t>(30000 + 30 * i);
  const std::string path = At("ramps.wav");
  board::Capture capture(path);
  Trace trace;
  Trigger trigger;
  View span{0, 441 / 44100.0};  // 441 samples
  EXPECT_FALSE(trigger.Follow(trace, span)) << "off";
  trigger.Set(Edge::kRising, Trigger::kMiddleLevel, 0);
  double previous = -1;
  for (int written = 0; written < 12; ++written) {
    capture.Write(44100, period.data(), period.size());
    if (written == 0) trace.Open(path);
    trace.Refresh();
    const std::optional<View> shown = trigger.Follow(trace, span);
    ASSERT_TRUE(shown) << written << ": " << trace.Samples() << " samples";
    const auto at = static_cast<int64_t>(std::llround(shown->triggerAt * 44100));
    EXPECT_EQ(at % kPeriod, 93) << "the first code at or above 32767.5: 30000 + 30 * 93";
    EXPECT_NEAR(shown->from, shown->triggerAt - 44 / 44100.0, 1e-9) << "a tenth of the view before";
    EXPECT_LE(shown->to * 44100, static_cast<double>(trace.Samples()) + 1e-6) << "all of it in the trace";
    EXPECT_GT(shown->triggerAt, previous) << "the newest";
    EXPECT_EQ(shown->triggerLevel, Trigger::kMiddleLevel);
    previous = shown->triggerAt;
  }
  // With a hold-off of 2.5 periods, only every third crossing fires.
  trigger.Set(Edge::kRising, Trigger::kMiddleLevel, 2.5 * kPeriod / 44100.0);
  std::vector<int64_t> fired;
  for (int written = 0; written < 9; ++written) {
    capture.Write(44100, period.data(), period.size());
    trace.Refresh();
    if (const auto shown = trigger.Follow(trace, span)) fired.push_back(std::llround(shown->triggerAt * 44100));
  }
  ASSERT_GE(fired.size(), 2u);
  for (std::size_t i = 1; i < fired.size(); ++i) {
    EXPECT_EQ((fired[i] - fired[i - 1]) % (3 * kPeriod), 0) << fired[i - 1] << " then " << fired[i];
  }
  trigger.Set(Edge::kFalling, 10, 0);  // never crossed downwards
  EXPECT_FALSE(trigger.Follow(trace, span));
}

// The file of a series followed, without a window: what each poll finds.
TEST_F(Scope, TheFollowerSaysWhatEachPollFound) {
  using Outcome = Follower::Outcome;
  constexpr int64_t kAll = int64_t{1} << 40;
  Follower follower;
  EXPECT_EQ(follower.Poll(true, kAll).kind, Outcome::kNothingOpen);
  follower.Open({At("run.wav"), 1});
  Outcome got = follower.Poll(true, kAll);
  EXPECT_EQ(got.kind, Outcome::kNotShown);
  EXPECT_NE(got.why.find("Waiting for"), std::string::npos) << got.why;
  {
    board::Capture capture(At("run.wav"));
    capture.Write(44100, chirp.data(), chirp.size());
  }
  EXPECT_EQ(follower.Poll(true, kAll).kind, Outcome::kReopen) << "it appeared";
  follower.Open(follower.Series());
  got = follower.Poll(true, 1000);
  EXPECT_EQ(got.kind, Outcome::kReading);
  EXPECT_LT(got.percent, 100);
  got = follower.Poll(true, kAll);
  EXPECT_EQ(got.kind, Outcome::kRead);
  EXPECT_EQ(got.grew, static_cast<int64_t>(chirp.size()) - 500);
  EXPECT_FALSE(got.nextWaits);
  {
    board::Capture capture(At("run.2.wav"));
    capture.Write(44100, chirp.data(), chirp.size());
  }
  got = follower.Poll(false, kAll);
  EXPECT_EQ(got.kind, Outcome::kRead);
  EXPECT_TRUE(got.nextWaits) << "not following: the next file waits for N";
  EXPECT_EQ(follower.Poll(true, kAll).kind, Outcome::kMovedOn);
  std::filesystem::resize_file(At("run.wav"), 44 + 10);
  got = follower.Poll(true, kAll);
  EXPECT_EQ(got.kind, Outcome::kReopen);
  EXPECT_EQ(got.why, "shorter than what was read");
}

} // namespace
