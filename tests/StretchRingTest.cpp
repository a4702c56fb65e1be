// The monitor's ring: exact fits, the last code kept until its stretch ends (the
// monitor holds it through a gap), and a producer and a consumer at full speed on
// frames that fill the ring exactly, every code checked.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "StretchRing.h"

namespace {

using board::Stretch;
using board::StretchRing;

constexpr std::size_t kHalf = StretchRing::kCodes / 2;

uint16_t CodeOf(int stretch, std::size_t i) { return static_cast<uint16_t>(stretch * 7919 + i); }

std::vector<uint16_t> Frame(int stretch) {
  std::vector<uint16_t> codes(kHalf);
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = CodeOf(stretch, i);
  return codes;
}

Stretch Codes(std::size_t count) { return {0, 1000, count, 0, 0, false}; }

TEST(StretchRing, FramesFillItExactlyAndTheLastCodeStaysUntilTheStretchEnds) {
  auto ring = std::make_unique<StretchRing>();
  const std::vector<uint16_t> a = Frame(1), b = Frame(2), c = Frame(3);
  EXPECT_TRUE(ring->Push(Codes(kHalf), a.data()));
  EXPECT_TRUE(ring->Push(Codes(kHalf), b.data()));
  EXPECT_FALSE(ring->Push(Codes(1), c.data()));  // full: left out, nothing changed
  EXPECT_TRUE(ring->Push({0, 1000, 5, 0, 42, true}, nullptr));  // a hold takes no codes

  ring->Release(ring->Front()->firstCode + kHalf);  // all read, but the last code is kept
  EXPECT_FALSE(ring->Push(Codes(kHalf), c.data()));
  EXPECT_TRUE(ring->Push(Codes(kHalf - 1), c.data()));
  EXPECT_EQ(ring->Pop(), a.back());
  EXPECT_EQ(ring->Code(ring->Front()->firstCode), b.front());
  EXPECT_EQ(ring->Pop(), b.back());
  EXPECT_EQ(ring->Pop(), 42);
  EXPECT_EQ(ring->Pop(), c[kHalf - 2]);
  EXPECT_EQ(ring->Front(), nullptr);
}

TEST(StretchRing, AProducerAndAConsumerAtFullSpeedSeeEveryCodeAsWritten) {
  auto ring = std::make_unique<StretchRing>();
  constexpr int kFrames = 48;
  std::thread producer([&] {
    for (int n = 0; n < kFrames; ++n) {
      const std::vector<uint16_t> frame = Frame(n);
      while (!ring->Push(Codes(frame.size()), frame.data())) std::this_thread::yield();
    }
  });
  int wrong = 0;
  for (int n = 0; n < kFrames; ++n) {
    const Stretch *front = nullptr;
    while (!(front = ring->Front())) std::this_thread::yield();
    // Read in quarters, giving each back at once, as the monitor does while it plays.
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
      for (std::size_t i = quarter * kHalf / 4; i < (quarter + 1) * kHalf / 4; ++i)
        wrong += ring->Code(front->firstCode + i) != CodeOf(n, i);
      ring->Release(front->firstCode + (quarter + 1) * kHalf / 4);
    }
    wrong += ring->Pop() != CodeOf(n, kHalf - 1);
  }
  producer.join();
  EXPECT_EQ(wrong, 0);
}

} // namespace
