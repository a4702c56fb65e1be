// The scope's trace floor, without Qt: a capture read as it grows and its pyramid, a file
// that changes under the reader or holds chunks after its samples, and a span's levels.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <random>

#include "Measure.h"
#include "ScopeCaptures.h"
#include "Trace.h"

namespace {

using namespace scope;
using namespace scope_captures;

class Scope : public ScopeCaptures {};
class Measurements : public Scope {};

TEST_F(Scope, ReadsOnlyWhatAGrowingFileGained) {
  board::Capture capture(At("growing.wav"));
  capture.Write(44100, chirp.data(), chirp.size());
  Trace file;
  ASSERT_TRUE(file.Open(At("growing.wav"))) << file.File().Error();
  EXPECT_EQ(file.Refresh(), 11025);
  EXPECT_EQ(file.Refresh(), 0);
  const uint64_t before = file.File().BytesRead();
  const std::vector<uint16_t> flat(500, 40000);
  capture.Write(44100, flat.data(), flat.size());
  EXPECT_EQ(file.Refresh(), 500);
  EXPECT_LE(file.File().BytesRead() - before, 500u * 2 + 64);  // the new samples and a look at the header, nothing again
  EXPECT_EQ(file.Samples(), 11525);
  const Range tail = file.MinMax().Of((11025 / Pyramid::kBlock + 1) * Pyramid::kBlock, 11525);  // blocks count whole: one of the new ones
  EXPECT_EQ(tail.low, 40000);
  EXPECT_EQ(tail.high, 40000);
  const Range first = file.MinMax().Of(0, 11025);
  EXPECT_EQ(first.low, *std::min_element(chirp.begin(), chirp.end()));
  EXPECT_EQ(first.high, *std::max_element(chirp.begin(), chirp.end()));
}

TEST_F(Scope, AFileThatChangesUnderTheReaderIsSaidToHaveChanged) {
  const std::vector<uint16_t> frame(1000, 40000);
  auto write = [&](const std::string &name, double rate, int frames) {
    board::Capture capture(At(name));
    for (int i = 0; i < frames; ++i) capture.Write(rate, frame.data(), frame.size());
  };
  struct Case { const char *what; std::function<void()> change; const char *said; };
  const std::vector<Case> cases = {
      {"truncated", [&] { std::filesystem::resize_file(At("c.wav"), 44 + 100); }, "shorter than what was read"},
      {"emptied", [&] { std::filesystem::resize_file(At("c.wav"), 0); }, "shorter than what was read"},
      {"rewritten at another rate", [&] { write("c.wav", 8000, 3); }, "rewritten"},
      {"renamed over", [&] { write("d.wav", 1000, 3); std::filesystem::rename(At("d.wav"), At("c.wav")); }, "replaced"},
      {"deleted", [&] { std::filesystem::remove(At("c.wav")); }, "replaced"},
  };
  for (const Case &row : cases) {
    write("c.wav", 1000, 2);
    Trace file;
    ASSERT_TRUE(file.Open(At("c.wav")));
    EXPECT_EQ(file.Refresh(), 2000);
    row.change();
    EXPECT_EQ(file.Refresh(), 0) << row.what;
    EXPECT_EQ(file.File().Changed(), row.said) << row.what;
    EXPECT_EQ(file.Samples(), 2000) << row.what;  // what was read stays drawable
  }
}

TEST_F(Scope, ChunksAfterTheSamplesAreNotSamplesAndAFifoIsRefusedAtOnce) {
  // libsndfile writes a LIST chunk after the data.
  const std::string samples(2000, '\x01');
  std::ofstream(At("list.wav"), std::ios::binary) << Header(1, 16, 2000) + samples + std::string("LIST\x04\0\0\0abcd", 12);
  Trace file;
  ASSERT_TRUE(file.Open(At("list.wav"))) << file.File().Error();
  EXPECT_EQ(file.File().Warning(), "");
  file.Refresh();
  EXPECT_EQ(file.Samples(), 1000);

  // Written into a pipe, a header cannot know the length: "unknown" in sox's way (0x7ffff000,
  // RIFF's size 36 more) and in the others' (all ones). Neither is a truncated file.
  for (const uint32_t unknown : {0x7FFFF000u, 0xFFFFFFFFu}) {
    std::string header = Header(1, 16, 2000);
    for (int i = 0; i < 4; ++i) header[static_cast<std::size_t>(40 + i)] = static_cast<char>(unknown >> (8 * i));
    std::ofstream(At("piped.wav"), std::ios::binary) << header + samples;
    Trace piped;
    ASSERT_TRUE(piped.Open(At("piped.wav"))) << piped.File().Error();
    piped.Refresh();
    EXPECT_EQ(piped.Warning(), "") << std::hex << unknown;
    EXPECT_EQ(piped.Samples(), 1000) << std::hex << unknown;
  }

  ASSERT_EQ(mkfifo(At("fifo.wav").c_str(), 0600), 0);
  Trace fifo;
  EXPECT_FALSE(fifo.Open(At("fifo.wav")));  // returns: never waits for a writer
  EXPECT_NE(fifo.File().Error().find("not a regular file"), std::string::npos);
}

TEST_F(Measurements, LevelsOfAnySpanAreExactlyThoseOfItsCodes) {
  std::mt19937 random(3);
  std::vector<uint16_t> codes(300'000);
  for (uint16_t &c : codes) c = static_cast<uint16_t>(random() % 65536);
  // Stretches at either rail: the largest squares there are, side by side.
  std::fill(codes.begin() + 40'000, codes.begin() + 60'000, 0);
  std::fill(codes.begin() + 100'000, codes.begin() + 120'000, 65535);
  const Trace &trace = Captured(codes);
  for (int i = 0; i < 40; ++i) {
    int64_t a = random() % codes.size(), b = random() % codes.size();
    if (i % 4 == 0) b = a + random() % 600;  // short spans, within a block or two
    if (a > b) std::swap(a, b);
    b = std::min<int64_t>(b, static_cast<int64_t>(codes.size()));
    const Levels levels = MeasureLevels(trace, a, b);
    ASSERT_EQ(levels.samples, b - a);
    if (a == b) continue;
    int64_t sum = 0;
    double squares = 0;
    for (int64_t k = a; k < b; ++k) {
      sum += codes[static_cast<std::size_t>(k)] - 32768;
      squares += std::pow(codes[static_cast<std::size_t>(k)] - 32768.0, 2);
    }
    EXPECT_EQ(levels.lowest, *std::min_element(codes.begin() + a, codes.begin() + b)) << a << ".." << b;
    EXPECT_EQ(levels.highest, *std::max_element(codes.begin() + a, codes.begin() + b)) << a << ".." << b;
    EXPECT_NEAR(levels.mean, 32768 + static_cast<double>(sum) / static_cast<double>(b - a), 1e-9) << a << ".." << b;
    EXPECT_NEAR(levels.rms, std::sqrt(squares / static_cast<double>(b - a)), 1e-6) << a << ".." << b;
  }
}

} // namespace
