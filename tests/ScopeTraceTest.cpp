// The scope's trace floor, without Qt: a capture read as it grows and its pyramid, a file
// that changes under the reader or holds chunks after its samples, a span's levels, and
// samples as fractions of full scale.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "Measure.h"
#include "SampleFile.h"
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

// Read whole, long enough to be read by two threads, and in pieces of an odd size (each
// after the first starting inside a block, the first long enough for two threads).
TEST_F(Measurements, LevelsOfAnySpanAreExactlyThoseOfItsCodes) {
  const struct {
    int samples;
    int64_t bytesPerRefresh;
    int spans;
  } rows[] = {{300'000, int64_t{1} << 62, 40}, {2'200'000, int64_t{1} << 62, 16}, {2'200'000, 4'200'001, 16}};
  for (const auto &row : rows) {
    SCOPED_TRACE(std::to_string(row.samples) + " samples, " + std::to_string(row.bytesPerRefresh) + " bytes a refresh");
    std::mt19937 random(3);
    std::vector<uint16_t> codes(static_cast<std::size_t>(row.samples));
    for (uint16_t &c : codes) c = static_cast<uint16_t>(random() % 65536);
    // Stretches at either rail: the largest squares there are, side by side.
    std::fill(codes.begin() + 40'000, codes.begin() + 60'000, 0);
    std::fill(codes.begin() + 100'000, codes.begin() + 120'000, 65535);
    const std::string path = At("m" + std::to_string(files++) + ".wav");
    {
      board::Capture capture(path);
      capture.Write(44100, codes.data(), codes.size());
    }
    Trace trace;
    ASSERT_TRUE(trace.Open(path));
    while (trace.Refresh(row.bytesPerRefresh) > 0) {
    }
    ASSERT_EQ(trace.Samples(), row.samples);
    // The sums of the samples and of their squares before each one, exact in integers.
    std::vector<int64_t> sums(codes.size() + 1), squares(codes.size() + 1);
    for (std::size_t k = 0; k < codes.size(); ++k) {
      const int64_t sample = int64_t{codes[k]} - 32768;
      sums[k + 1] = sums[k] + sample;
      squares[k + 1] = squares[k] + sample * sample;
    }
    for (int i = 0; i < row.spans; ++i) {
      int64_t a = random() % codes.size(), b = random() % codes.size();
      if (i % 4 == 0) b = a + random() % 600;  // short spans, within a block or two
      if (a > b) std::swap(a, b);
      b = std::min<int64_t>(b, static_cast<int64_t>(codes.size()));
      const Levels levels = MeasureLevels(trace, a, b);
      ASSERT_EQ(levels.samples, b - a);
      if (a == b) continue;
      const auto at = [](int64_t k) { return static_cast<std::size_t>(k); };
      const double n = static_cast<double>(b - a);
      EXPECT_EQ(levels.lowest, *std::min_element(codes.begin() + a, codes.begin() + b)) << a << ".." << b;
      EXPECT_EQ(levels.highest, *std::max_element(codes.begin() + a, codes.begin() + b)) << a << ".." << b;
      EXPECT_NEAR(levels.mean, 32768 + static_cast<double>(sums[at(b)] - sums[at(a)]) / n, 1e-9) << a << ".." << b;
      EXPECT_NEAR(levels.rms, std::sqrt(static_cast<double>(squares[at(b)] - squares[at(a)]) / n), 1e-6) << a << ".." << b;
    }
  }
}

// A file cut short in the middle of a read: what was read stands, and the reader says the
// file got shorter.
TEST_F(Scope, AFileCutShortWhileItIsReadIsSaidToHaveGotShorter) {
  for (const int samples : {200'000, 3'000'000}) {  // read by one thread, and by two
    SCOPED_TRACE(std::to_string(samples) + " samples");
    const std::string path = At("cut" + std::to_string(samples) + ".wav");
    {
      board::Capture capture(path);
      const std::vector<uint16_t> codes(static_cast<std::size_t>(samples), 1234);
      capture.Write(44100, codes.data(), codes.size());
    }
    SampleFile file;
    ASSERT_TRUE(file.Open(path));
    std::atomic<bool> cut = false;
    std::atomic<int64_t> taken = 0;
    const int64_t read = file.Refresh(
        int64_t{1} << 62,
        [&](int64_t, const void *values, std::size_t count) {
          EXPECT_EQ(static_cast<const int16_t *>(values)[count - 1], 1234 - 32768);  // as stored: signed
          taken += static_cast<int64_t>(count);
          if (!cut.exchange(true)) std::filesystem::resize_file(path, 44 + 2 * 1000);
        },
        [](int64_t) {});
    EXPECT_LT(read, samples);
    EXPECT_EQ(file.Samples(), read);
    EXPECT_EQ(file.Changed(), "shorter than what was read");
    EXPECT_GE(taken.load(), read);
  }
}

} // namespace

// Each sample as a fraction of full scale, in float and in double, for each way a WAV
// stores one: an integer sample over 2^(bits - 1), a float as it is; zero before the
// file's start and after its end. Spans of more than one piece read, and one channel of
// two.
TEST_F(Scope, FractionsAreEachSampleOverFullScale) {
  struct Row { const char *what; uint16_t tag, bits, channels; };
  const Row rows[] = {{"16-bit", 1, 16, 1}, {"16-bit, second of two channels", 1, 16, 2}, {"24-bit", 1, 24, 1},
                      {"32-bit", 1, 32, 1}, {"32-bit float", 3, 32, 1},  {"64-bit float", 3, 64, 1}};
  constexpr int kSamples = 70'000;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::mt19937_64 random(7);
    const int bytes = row.bits / 8, frame = bytes * row.channels;
    std::vector<double> expected(kSamples);
    std::string data(static_cast<std::size_t>(kSamples * frame), '\0');
    for (int i = 0; i < kSamples; ++i) {
      for (int c = 0; c < row.channels; ++c) {
        const bool shown = c == row.channels - 1;
        uint64_t stored = 0;
        if (row.tag == 3) {
          const double v = (static_cast<double>(random() % 2'000'001) - 1'000'000) / 1'000'000;
          if (shown) expected[static_cast<std::size_t>(i)] = row.bits == 32 ? static_cast<float>(v) : v;
          if (row.bits == 32) stored = std::bit_cast<uint32_t>(static_cast<float>(v));
          else stored = std::bit_cast<uint64_t>(v);
        } else {
          const int64_t half = int64_t{1} << (row.bits - 1);
          // Both rails among the samples.
          const int64_t s = i == 1 ? -half : i == 2 ? half - 1 : static_cast<int64_t>(random() % static_cast<uint64_t>(2 * half)) - half;
          if (shown) expected[static_cast<std::size_t>(i)] = static_cast<double>(s) / static_cast<double>(half);
          stored = static_cast<uint64_t>(s);
        }
        for (int b = 0; b < bytes; ++b) data[static_cast<std::size_t>(i * frame + c * bytes + b)] = static_cast<char>(stored >> (8 * b));
      }
    }
    std::string header = Header(row.tag, row.bits, static_cast<uint32_t>(data.size()));
    header[22] = static_cast<char>(row.channels);
    for (int b = 0; b < 4; ++b) header[static_cast<std::size_t>(28 + b)] = static_cast<char>((44100u * static_cast<uint32_t>(frame)) >> (8 * b));
    header[32] = static_cast<char>(frame);
    const std::string path = At("f" + std::to_string(files++) + ".wav");
    std::ofstream(path, std::ios::binary) << header << data;
    Trace trace;
    ASSERT_TRUE(trace.Open(path, row.channels - 1)) << trace.Error();
    trace.Refresh();
    ASSERT_EQ(trace.Samples(), kSamples);
    for (const auto &[first, count] : {std::pair{-5, 40}, std::pair{0, kSamples}, std::pair{12'345, 50'000}, std::pair{kSamples - 7, 30}}) {
      std::vector<float> inFloat(static_cast<std::size_t>(count));
      std::vector<double> inDouble(inFloat.size());
      trace.Fractions(first, count, inFloat.data());
      trace.Fractions(first, count, inDouble.data());
      for (int k = 0; k < count; ++k) {
        const int i = first + k;
        const double want = i >= 0 && i < kSamples ? expected[static_cast<std::size_t>(i)] : 0.0;
        ASSERT_EQ(inDouble[static_cast<std::size_t>(k)], want) << "sample " << i;
        ASSERT_EQ(inFloat[static_cast<std::size_t>(k)], static_cast<float>(want)) << "sample " << i;
      }
    }
  }
}
