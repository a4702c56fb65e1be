#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <set>

#include "Board.h"
#include "SimClock.h"
#include "TempFolder.h"

namespace {

using namespace board;

constexpr int64_t kSecond = 1'000'000'000;

Config OneBoard(uint32_t fifoSamples = 3000) {
  Config config;
  config.boards[0] = BoardSpec{0x8068, "Sim", std::nullopt};
  config.probeAnswersAs = 0;
  config.fifoSamples = fifoSamples;
  return config;
}

std::vector<uint16_t> Ramp(uint16_t first, std::size_t count) {
  std::vector<uint16_t> codes(count);
  std::iota(codes.begin(), codes.end(), first);
  return codes;
}

std::vector<uint16_t> ReadCapture(const std::string &path, int *rate = nullptr) {
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<short> samples(static_cast<std::size_t>(info.frames));
  sf_read_short(file, samples.data(), info.frames);
  sf_close(file);
  if (rate) *rate = info.samplerate;
  std::vector<uint16_t> codes;
  for (short s : samples) codes.push_back(static_cast<uint16_t>(s + 32768));
  return codes;
}

class BoardTiming : public TempFolderTest {
protected:
  // A board that captures to a file in this test's folder.
  Config Capturing(const std::string &name) {
    const std::string path = At(name);
    captures.push_back(path);
    Config config = OneBoard();
    config.capturePath = path;
    return config;
  }

  std::vector<std::string> captures;
  SimClock clock;
  double rate = 1000;
  std::vector<uint16_t> frame = Ramp(100, 1000);  // one second at 1000 Hz
};

TEST_F(BoardTiming, FramesReturnAsSoonAsTheyFitAndDeadlinesNeverDrift) {
  Board board(OneBoard(3000), clock);
  const int64_t start = clock.Now();
  ASSERT_EQ(board.OutputOpen(0, &rate), QUORVEL_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(board.OutputFrameRaw(0, 1000, frame.data()), QUORVEL_OK);
  EXPECT_EQ(clock.Now(), start);  // three frames fit the FIFO at once
  ASSERT_EQ(board.OutputFrameRaw(0, 1000, frame.data()), QUORVEL_OK);
  EXPECT_EQ(clock.Now(), start + kSecond);  // the fourth waits for the first to play
  for (int i = 0; i < 996; ++i) board.OutputFrameRaw(0, 1000, frame.data());
  EXPECT_EQ(clock.Now(), start + 997 * kSecond);  // 1000 frames queued, 3 of them still in the FIFO
  EXPECT_EQ(board.Stats().underruns, 0u);
  EXPECT_EQ(board.Stats().frames, 1000u);
  EXPECT_LE(clock.Sleeps(), 1000);  // one wait per frame, no spinning
}

TEST_F(BoardTiming, AFrameLongerThanTheFifoReturnsWhenItsTailFits) {
  Board board(OneBoard(300), clock);
  const int64_t start = clock.Now();
  board.OutputOpen(0, &rate);
  board.OutputFrameRaw(0, 1000, frame.data());
  EXPECT_EQ(clock.Now(), start + 700 * kSecond / 1000);
}

TEST_F(BoardTiming, ALateFrameIsAnUnderrunThatHoldsTheLastCode) {
  const Config config = Capturing("underrun.wav");
  {
    Board board(config, clock);
    board.OutputOpen(0, &rate);
    board.OutputFrameRaw(0, 1000, frame.data());
    clock.Stall(1500 * kSecond / 1000);  // the FIFO runs dry half a second before the next frame
    board.OutputFrameRaw(0, 1000, frame.data());
    EXPECT_EQ(board.Stats().underruns, 1u);
    EXPECT_EQ(board.Stats().heldSamples, 500u);
    clock.Stall(2 * kSecond);
    board.OutputClose(0, 0xFFFFFFFF);
  }
  std::vector<uint16_t> expected = frame;
  expected.insert(expected.end(), 500, frame.back());
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(ReadCapture(captures[0]), expected);
}

TEST_F(BoardTiming, CloseFinishesThePlayingFrameAndDropsTheQueuedOnes) {
  Config config = Capturing("close.wav");
  config.printStats = true;
  config.probeAnswersAs = 0;
  const std::vector<uint16_t> second = Ramp(5000, 1000);
  testing::internal::CaptureStderr();
  {
    Board board(config, clock);
    const int64_t start = clock.Now();
    board.OutputOpen(QUORVEL_PROBE_INDEX, &rate);
    board.OutputFrameRaw(QUORVEL_PROBE_INDEX, 1000, frame.data());
    board.OutputFrameRaw(QUORVEL_PROBE_INDEX, 1000, second.data());
    board.OutputFrameRaw(QUORVEL_PROBE_INDEX, 1000, frame.data());
    clock.Stall(start + 1200 * kSecond / 1000 - clock.Now());  // the second frame is playing
    ASSERT_EQ(board.OutputClose(QUORVEL_PROBE_INDEX, QUORVEL_CLOSE_ALL), QUORVEL_OK);
    EXPECT_EQ(clock.Now(), start + 2 * kSecond);  // within one frame's play time
    EXPECT_EQ(board.OutputFrameRaw(0, 1000, frame.data()), QUORVEL_NOT_OPEN);
    EXPECT_EQ(board.Stats().framesDiscarded, 1u);
  }
  // What the line says is what the capture holds: the frames that played.
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("stream on board -3 (answered by board 0) at 1000 Hz: 2 frames played (2000 samples), "
                      "1 discarded at the close (1000 samples)"), std::string::npos) << said;
  std::vector<uint16_t> expected = frame;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(ReadCapture(captures[0]), expected);
}

TEST_F(BoardTiming, EachFrameIsCapturedWhenItStartsWithoutAnyCall) {
  Config config = Capturing("timeline.wav");
  config.fifoSamples = 262144;
  double cd = 44100;
  const std::vector<uint16_t> quarter = Ramp(0, 11025);
  Board board(config, clock);
  const int64_t start = clock.Now();
  board.OutputOpen(0, &cd);
  for (int i = 0; i < 4; ++i) board.OutputFrameRaw(0, 11025, quarter.data());
  EXPECT_EQ(clock.Now(), start);  // all four in the FIFO
  clock.SleepUntil(start + 600 * kSecond / 1000);  // the caller does nothing meanwhile
  EXPECT_EQ(ReadCapture(captures[0]).size(), 3 * 11025u);  // the first three have started
  clock.SleepUntil(start + kSecond);
  EXPECT_EQ(ReadCapture(captures[0]).size(), 4 * 11025u);
}

TEST_F(BoardTiming, PlayOnceBlocksForThePlayTimeAndIsCaptured) {
  const Config config = Capturing("once.wav");
  const std::vector<uint16_t> fast = Ramp(0, 500);
  {
    Board board(config, clock);
    const int64_t start = clock.Now();
    ASSERT_EQ(board.OutputProcess(0, &rate, 1000, frame.data()), QUORVEL_OK);
    EXPECT_EQ(clock.Now(), start + kSecond);
    double faster = 2000;
    board.OutputProcess(-3, &faster, 500, fast.data());
    EXPECT_EQ(clock.Now(), start + kSecond + kSecond / 4);
  }
  int fileRate = 0;
  EXPECT_EQ(ReadCapture(captures[0], &fileRate), frame);
  EXPECT_EQ(fileRate, 1000);
  // Output at another rate goes on in a file of its own.
  Capturing("once.2.wav");
  EXPECT_EQ(ReadCapture(captures[1], &fileRate), fast);
  EXPECT_EQ(fileRate, 2000);
}

TEST(BoardErrors, EachBadCallHasItsOwnStatusAndChangesNothing) {
  SimClock clock;
  Board board(OneBoard(), clock);
  double rate = 1000, zero = 0, negative = -5, nan = NAN, inf = INFINITY, tiny = 1e-300, slow = 999.9,
         fast = 1.000001e8, huge = 1e300, lowest = kMinRateHz, highest = kMaxRateHz;
  const std::vector<uint16_t> codes(10, 1);
  uint32_t pid = 0;
  int32_t length = 10;
  char name[10];
  struct Row { const char *what; std::function<int32_t()> call; int32_t status; };
  const std::vector<Row> rows = {
      {"query of an absent index", [&] { return board.QueryDeviceInfo(5, &pid, nullptr, nullptr); }, QUORVEL_NO_DEVICE},
      {"query of index 32", [&] { return board.QueryDeviceInfo(32, &pid, nullptr, nullptr); }, QUORVEL_NO_DEVICE},
      {"query of index -1", [&] { return board.QueryDeviceInfo(-1, &pid, nullptr, nullptr); }, QUORVEL_NO_DEVICE},
      {"query without a product-ID pointer", [&] { return board.QueryDeviceInfo(0, nullptr, nullptr, nullptr); }, QUORVEL_BAD_ARGUMENT},
      {"name without its length", [&] { return board.QueryDeviceInfo(0, &pid, nullptr, name); }, QUORVEL_BAD_ARGUMENT},
      {"range on an absent index", [&] { return board.SetBoardRange(4, 0); }, QUORVEL_NO_DEVICE},
      {"range code 9", [&] { return board.SetBoardRange(0, 9); }, QUORVEL_BAD_RANGE},
      {"play at 0 Hz", [&] { return board.OutputProcess(0, &zero, 10, codes.data()); }, QUORVEL_BAD_RATE},
      {"play at -5 Hz", [&] { return board.OutputProcess(0, &negative, 10, codes.data()); }, QUORVEL_BAD_RATE},
      {"play at NaN Hz", [&] { return board.OutputProcess(0, &nan, 10, codes.data()); }, QUORVEL_BAD_RATE},
      {"play without a rate", [&] { return board.OutputProcess(0, nullptr, 10, codes.data()); }, QUORVEL_BAD_RATE},
      {"play at 1e-300 Hz", [&] { return board.OutputProcess(0, &tiny, 10, codes.data()); }, QUORVEL_BAD_RATE},
      {"play just below the range", [&] { return board.OutputProcess(0, &slow, 10, codes.data()); }, QUORVEL_BAD_RATE},
      {"play just above the range", [&] { return board.OutputProcess(0, &fast, 10, codes.data()); }, QUORVEL_BAD_RATE},
      {"open at 1e300 Hz", [&] { return board.OutputOpen(0, &huge); }, QUORVEL_BAD_RATE},
      {"play without codes", [&] { return board.OutputProcess(0, &rate, 10, nullptr); }, QUORVEL_BAD_BUFFER},
      {"play no codes", [&] { return board.OutputProcess(0, &rate, 0, codes.data()); }, QUORVEL_BAD_BUFFER},
      {"open at infinite Hz", [&] { return board.OutputOpen(0, &inf); }, QUORVEL_BAD_RATE},
      {"open on an absent index", [&] { return board.OutputOpen(7, &rate); }, QUORVEL_NO_DEVICE},
      {"frame without a stream", [&] { return board.OutputFrameRaw(0, 10, codes.data()); }, QUORVEL_NOT_OPEN},
      {"close without a stream", [&] { return board.OutputClose(0, 0xFFFFFFFF); }, QUORVEL_NOT_OPEN},
      {"open", [&] { return board.OutputOpen(0, &rate); }, QUORVEL_OK},
      {"second open", [&] { return board.OutputOpen(0, &rate); }, QUORVEL_ALREADY_OPEN},
      {"play while streaming", [&] { return board.OutputProcess(0, &rate, 10, codes.data()); }, QUORVEL_ALREADY_OPEN},
      {"frame without codes", [&] { return board.OutputFrameRaw(0, 10, nullptr); }, QUORVEL_BAD_BUFFER},
      {"empty frame", [&] { return board.OutputFrameRaw(0, 0, codes.data()); }, QUORVEL_BAD_BUFFER},
      {"frame on another index", [&] { return board.OutputFrameRaw(3, 10, codes.data()); }, QUORVEL_NO_DEVICE},
      {"frame", [&] { return board.OutputFrameRaw(-3, 10, codes.data()); }, QUORVEL_OK},
      {"close", [&] { return board.OutputClose(0, 0xFFFFFFFF); }, QUORVEL_OK},
      {"play at the lowest rate", [&] { return board.OutputProcess(0, &lowest, 10, codes.data()); }, QUORVEL_OK},
      {"play at the highest rate", [&] { return board.OutputProcess(0, &highest, 10, codes.data()); }, QUORVEL_OK},
  };
  const int64_t start = clock.Now();
  for (const Row &row : rows) EXPECT_EQ(row.call(), row.status) << row.what;
  EXPECT_EQ(board.Stats().frames, 1u);
  EXPECT_EQ(board.Stats().statusErrors, 5u);  // the failures while the stream was open
  // only the good calls took time
  EXPECT_EQ(clock.Now(), start + 10 * kSecond / 1000 + 10 * kSecond / 1000 + 10 * kSecond / 100'000'000);
  EXPECT_EQ(length, 10);
}

TEST_F(BoardTiming, AStallIsHeldInTheCaptureCodeForCode) {
  const Config config = Capturing("stall.wav");
  double fast = 1e6;
  {
    Board board(config, clock);
    board.OutputOpen(0, &fast);
    board.OutputFrameRaw(0, 1000, frame.data());
    clock.Stall(kSecond / 10);  // a stall far longer than the FIFO: held in many pieces
    board.OutputFrameRaw(0, 1000, frame.data());
    EXPECT_EQ(board.Stats().heldSamples, 99'000u);
    clock.Stall(kSecond);
    board.OutputClose(0, 0xFFFFFFFF);
  }
  std::vector<uint16_t> expected = frame;
  expected.insert(expected.end(), 99'000, frame.back());
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(ReadCapture(captures[0]), expected);
}

TEST(BoardFaults, AVanishedBoardStillClosesItsStream) {
  SimClock clock;
  Config config = OneBoard();
  config.boards[1] = BoardSpec{0x8068, "Other", std::nullopt};
  config.vanishing = 1u << 0;
  config.printStats = true;
  Board board(config, clock);
  double rate = 1000;
  const std::vector<uint16_t> codes(10, 1);
  ASSERT_EQ(board.OutputOpen(0, &rate), QUORVEL_OK);
  ASSERT_EQ(board.OutputFrameRaw(0, 10, codes.data()), QUORVEL_OK);
  board.GetDevices();
  board.GetDevices();  // board 0 is gone
  EXPECT_EQ(board.OutputFrameRaw(0, 10, codes.data()), QUORVEL_NO_DEVICE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(board.OutputClose(0, 0xFFFFFFFF), QUORVEL_OK);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("1 frames"), std::string::npos);
  EXPECT_EQ(board.OutputClose(0, 0xFFFFFFFF), QUORVEL_NO_DEVICE);
  EXPECT_EQ(board.OutputOpen(1, &rate), QUORVEL_OK);  // the board is free for another stream
  board.Shutdown();
  EXPECT_EQ(board.OutputFrameRaw(1, 10, codes.data()), QUORVEL_NO_DEVICE);  // closed, and unplugged
  EXPECT_EQ(board.GetDevices(), 0u);
}

// The capture writer on its own, in a folder of the test's own.
class CaptureFiles : public TempFolderTest {
protected:
  std::vector<uint16_t> frame = Ramp(100, 1000);
};

TEST_F(CaptureFiles, AFailedWriteLeavesTheWholeFramesAndSaysSo) {
  // A disk that is full after two and a half frames.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit full = old;
  full.rlim_cur = 44 + 2500 * 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  testing::internal::CaptureStderr();
  {
    Capture capture(At("full.wav"));
    for (int i = 0; i < 4; ++i) capture.Write(1000, frame.data(), frame.size());
    EXPECT_FALSE(capture.Enabled());
  }
  setrlimit(RLIMIT_FSIZE, &old);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(At("full.wav")), std::string::npos) << said;
  EXPECT_NE(said.find(std::strerror(EFBIG)), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  std::vector<uint16_t> expected = frame;
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(ReadCapture(At("full.wav")), expected);
  EXPECT_EQ(std::filesystem::file_size(At("full.wav")), 44u + 2000 * 2);
}

TEST_F(CaptureFiles, NewFilesAreNamedFromTheLastComponentAndNeverWrittenThroughALink) {
  std::filesystem::create_directory(dir / "a.wav.d");
  // The path the user names is followed; a link at a name the board makes up is not.
  std::ofstream(At("victim")) << "precious";
  std::filesystem::create_symlink(At("chosen.wav"), At("a.wav.d/cap"));
  std::filesystem::create_symlink(At("victim"), At("a.wav.d/cap.3.wav"));
  testing::internal::CaptureStderr();
  Capture capture(At("a.wav.d/cap"));
  capture.Write(1000, frame.data(), frame.size());
  capture.Write(2000, frame.data(), frame.size());
  capture.Write(1000, frame.data(), frame.size());  // back to the first rate: a third file
  EXPECT_FALSE(capture.Enabled());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(At("a.wav.d/cap.3.wav")), std::string::npos) << said;

  int rate = 0;
  EXPECT_EQ(ReadCapture(At("chosen.wav"), &rate), frame);
  EXPECT_EQ(ReadCapture(At("a.wav.d/cap.2.wav"), &rate), frame);
  EXPECT_EQ(rate, 2000);
  std::ifstream victim(At("victim"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious");
}

TEST_F(CaptureFiles, AFullFileGoesOnInTheNextAtAStretchBoundary) {
  // Files of 2.5 frames: each holds two whole frames, and only a stretch longer than a
  // file is split.
  {
    Capture capture(At("big.wav"), frame.size() * 5);
    for (int i = 0; i < 3; ++i) capture.Write(1000, frame.data(), frame.size());
    capture.Hold(1000, 7, frame.size() * 3);
  }
  std::vector<uint16_t> two = frame;
  two.insert(two.end(), frame.begin(), frame.end());
  EXPECT_EQ(ReadCapture(At("big.wav")), two);
  std::vector<uint16_t> third = frame;
  EXPECT_EQ(ReadCapture(At("big.2.wav")), third);
  EXPECT_EQ(ReadCapture(At("big.3.wav")), std::vector<uint16_t>(frame.size() * 5 / 2, 7));
  EXPECT_EQ(ReadCapture(At("big.4.wav")), std::vector<uint16_t>(frame.size() / 2, 7));
}

TEST_F(CaptureFiles, RatesAHeaderCannotHoldAreLeftOutAndFractionsRounded) {
  testing::internal::CaptureStderr();
  Capture capture(At("rates.wav"));
  capture.Write(0.4, frame.data(), frame.size());
  capture.Write(0.4, frame.data(), frame.size());
  capture.Write(5e9, frame.data(), frame.size());
  capture.Write(1000.4, frame.data(), frame.size());
  capture.Write(1000.4, frame.data(), frame.size());
  EXPECT_TRUE(capture.Enabled());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3) << said;  // once per rate
  int rate = 0;
  std::vector<uint16_t> expected = frame;
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(ReadCapture(At("rates.wav"), &rate), expected);
  EXPECT_EQ(rate, 1000);
}

// A FIFO without a reader and with one, and a character device, as the codes capture
// and as the analog one: each refused in one line past a rate change, nothing written
// to them or made beside them, and nothing blocks (the alarm would end the test).
TEST_F(CaptureFiles, WhatIsNotARegularFileIsRefusedInOneLineAndNothingBlocks) {
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  if (mknod(At("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    std::printf("no device node can be made here (%s): a link to /dev/null in its place\n", std::strerror(errno));
    std::filesystem::create_symlink("/dev/null", At("null"));
  }
  const std::vector<float> floats(1000, 0.5f);
  alarm(10);
  struct Row { const char *name; bool read; };
  for (const Row &row : {Row{"fifo", false}, Row{"fifo", true}, Row{"null", false}}) {
    const int reader = row.read ? open(At(row.name).c_str(), O_RDONLY | O_NONBLOCK) : -1;
    for (const char *setting : {"QUORVEL_CAPTURE", "QUORVEL_ANALOG_CAPTURE"}) {
      const bool codes = std::string(setting) == "QUORVEL_CAPTURE";
      testing::internal::CaptureStderr();
      {
        std::optional<Capture> capture;
        if (codes) capture.emplace(At(row.name));
        else capture.emplace(At(row.name), Capture::Floats{setting});
        for (double rate : {1000, 2000}) {
          if (codes) capture->Write(rate, frame.data(), frame.size());
          else capture->WriteFloats(rate, floats.data(), floats.size());
        }
        EXPECT_FALSE(capture->Enabled());
      }
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find(std::string(setting) + ": '" + At(row.name) + "' is not a regular file; capture is off"), std::string::npos) << said;
    }
    if (reader >= 0) {
      char byte = 0;
      EXPECT_EQ(read(reader, &byte, 1), 0) << "the FIFO was closed, and nothing written to it";
      close(reader);
    }
  }
  alarm(0);
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"fifo", "null"}));
}

TEST(BoardQueries, NamesProductsAndInjectedFaults) {
  SimClock clock;
  Config config;
  config.boards[0] = BoardSpec{0x8068, "Zero", std::nullopt};
  config.boards[2] = BoardSpec{0x1234, "Second board", 300};
  config.boards[4] = BoardSpec{0x8068, "Four", std::nullopt};
  config.probeAnswersAs = 2;
  config.failingQueries = 1u << 4;
  config.vanishing = 1u << 0;
  Board board(config, clock);

  EXPECT_EQ(board.GetDevices(), 0b10101u);
  uint32_t pid = 0;
  EXPECT_EQ(board.QueryDeviceInfo(0, &pid, nullptr, nullptr), QUORVEL_OK);  // until the next look
  EXPECT_EQ(board.GetDevices(), 0b10100u);  // board 0 has vanished
  EXPECT_EQ(board.QueryDeviceInfo(0, &pid, nullptr, nullptr), QUORVEL_NO_DEVICE);
  char name[6] = {};
  int32_t length = 6;
  ASSERT_EQ(board.QueryDeviceInfo(-3, &pid, &length, name), QUORVEL_OK);
  EXPECT_EQ(pid, 0x1234u);
  EXPECT_EQ(std::string(name, 6), "Second");  // no more than the capacity
  EXPECT_EQ(length, 300);                     // and the injected length
  EXPECT_EQ(board.QueryDeviceInfo(4, &pid, nullptr, nullptr), QUORVEL_QUERY_FAILED);
}

TEST(BoardFaults, OutputFailsAfterTheGivenNumberOfFrames) {
  SimClock clock;
  Config config = OneBoard();
  config.framesBeforeFailure = 2;
  Board board(config, clock);
  double rate = 1000;
  const std::vector<uint16_t> codes(10, 1);
  board.OutputOpen(0, &rate);
  EXPECT_EQ(board.OutputFrameRaw(0, 10, codes.data()), QUORVEL_OK);
  EXPECT_EQ(board.OutputFrameRaw(0, 10, codes.data()), QUORVEL_OK);
  EXPECT_EQ(board.OutputFrameRaw(0, 10, codes.data()), QUORVEL_OUTPUT_FAILED);
  EXPECT_EQ(board.OutputClose(0, 0), QUORVEL_OK);
  EXPECT_EQ(board.Stats().statusErrors, 1u);
}

// The configuration, read through a map in place of the environment.
Config Read(const std::map<std::string, std::string> &env, std::string &error) {
  return ReadConfig(
      [&](const char *name) {
        const auto found = env.find(name);
        return found == env.end() ? nullptr : found->second.c_str();
      },
      error);
}

TEST(BoardConfig, DefaultsToOneCompatibleBoardAtZero) {
  std::string error;
  const Config config = Read({}, error);
  EXPECT_EQ(error, "");
  ASSERT_TRUE(config.boards[0]);
  EXPECT_EQ(config.boards[0]->productId, 0x8068u);
  EXPECT_EQ(config.probeAnswersAs, 0);
  for (int i = 1; i < 32; ++i) EXPECT_FALSE(config.boards[i]);
}

TEST(BoardConfig, ReadsBoardsProbeFaultsAndOutput) {
  std::string error;
  const Config config = Read({{"QUORVEL_BOARDS", "3:0x8068:Lab\\: A\\;B;7:4660:Caf\\xE9"},
                              {"QUORVEL_PROBE", "7"},
                              {"QUORVEL_FAULTS", "query-fails=3,vanish=7,fail-after=10,name-length=3:-1"},
                              {"QUORVEL_FIFO", "4096"},
                              {"QUORVEL_STATS", "1"},
                              {"QUORVEL_CAPTURE", "/tmp/x.wav"}},
                             error);
  EXPECT_EQ(error, "");
  ASSERT_TRUE(config.boards[3] && config.boards[7]);
  EXPECT_EQ(config.boards[3]->name, "Lab: A;B");
  EXPECT_EQ(config.boards[3]->reportedNameLength, -1);
  EXPECT_EQ(config.boards[7]->productId, 4660u);
  EXPECT_EQ(config.boards[7]->name, "Caf\xE9");
  EXPECT_EQ(config.probeAnswersAs, 7);
  EXPECT_EQ(config.failingQueries, 1u << 3);
  EXPECT_EQ(config.vanishing, 1u << 7);
  EXPECT_EQ(config.framesBeforeFailure, 10u);
  EXPECT_EQ(config.fifoSamples, 4096u);
  EXPECT_TRUE(config.printStats);
  EXPECT_EQ(config.capturePath, "/tmp/x.wav");

  EXPECT_FALSE(Read({{"QUORVEL_PROBE", "none"}}, error).probeAnswersAs);
  EXPECT_FALSE(Read({{"QUORVEL_BOARDS", "none"}}, error).boards[0]);
}

// At machine speed the board takes frames as fast as they come, stamps them as though
// their time had passed, and a close straight after the last frame loses none of it.
TEST_F(BoardTiming, AtMachineSpeedEveryFrameStartsAsItComesAndNothingIsDiscarded) {
  std::string error;
  const Config read = Read({{"QUORVEL_CLOCK", "free"}}, error);
  ASSERT_EQ(error, "");
  EXPECT_TRUE(read.freeClock);
  EXPECT_EQ(read.monitor.device, "");  // nothing to hear
  Config config = Capturing("free.wav");
  config.freeClock = true;
  FreeClock free;
  {
    Board board(config, free);
    ASSERT_EQ(board.OutputOpen(0, &rate), QUORVEL_OK);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(board.OutputFrameRaw(0, 1000, frame.data()), QUORVEL_OK);
    EXPECT_EQ(free.Now(), 9 * kSecond);  // the tenth frame started as it came
    ASSERT_EQ(board.OutputClose(0, QUORVEL_CLOSE_ALL), QUORVEL_OK);
    EXPECT_EQ(free.Now(), 10 * kSecond);  // and played to its end
    EXPECT_EQ(board.Stats().framesDiscarded, 0u);
    EXPECT_EQ(board.Stats().underruns, 0u);
  }
  EXPECT_EQ(ReadCapture(captures[0]).size(), 10000u);
}

TEST(BoardConfig, AMalformedSettingIsOneLineNamingItAndNoBoards) {
  struct Row { const char *variable, *value; };
  for (const Row &row : {Row{"QUORVEL_BOARDS", "0"}, Row{"QUORVEL_BOARDS", "32:0x8068"},
                         Row{"QUORVEL_BOARDS", "-1:0x8068"}, Row{"QUORVEL_BOARDS", "0:0xZZ:name"},
                         Row{"QUORVEL_BOARDS", "0:0x8068:bad\\q"}, Row{"QUORVEL_BOARDS", "0:0x8068:cut\\x4"},
                         Row{"QUORVEL_BOARDS", "0:99999999999:x"}, Row{"QUORVEL_BOARDS", ";"},
                         Row{"QUORVEL_PROBE", "5"}, Row{"QUORVEL_PROBE", "minus three"},
                         Row{"QUORVEL_FAULTS", "explode=1"}, Row{"QUORVEL_FAULTS", "fail-after=-2"},
                         Row{"QUORVEL_FAULTS", "name-length=0"}, Row{"QUORVEL_FAULTS", "vanish=40"},
                         Row{"QUORVEL_FIFO", "0"}, Row{"QUORVEL_FIFO", "lots"}, Row{"QUORVEL_STATS", "yes"}, Row{"QUORVEL_CLOCK", "fast"},
                         Row{"QUORVEL_ANALOG", "bits=17"}, Row{"QUORVEL_ANALOG", "inl=wave:3"}, Row{"QUORVEL_ANALOG", "filter=9:1000"},
                         Row{"QUORVEL_ANALOG", "hold=maybe"}, Row{"QUORVEL_ANALOG", "range2=10:0"}, Row{"QUORVEL_ANALOG", "noise=-1"},
                         Row{"QUORVEL_ANALOG", "oversample=8.5"}, Row{"QUORVEL_ANALOG", "colour=blue"}}) {
    std::string error;
    const Config config = Read({{row.variable, row.value}}, error);
    EXPECT_NE(error.find(row.variable), std::string::npos) << row.value << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    for (int i = 0; i < 32; ++i) EXPECT_FALSE(config.boards[i]) << row.value;
    EXPECT_FALSE(config.probeAnswersAs) << row.value;
  }
}

class CaptureSettings : public TempFolderTest {};

// By device and inode, or, for files not made yet, by folder and name.
TEST_F(CaptureSettings, TheTwoCapturesInOneFileAreRefusedInOneLineWithNoBoards) {
  std::ofstream(At("taken.wav")) << "x";
  std::filesystem::create_hard_link(At("taken.wav"), At("linked.wav"));
  std::filesystem::create_directory(dir / "sub");
  struct Row { std::string codes, analog; bool same; };
  for (const Row &row : {Row{At("taken.wav"), At("taken.wav"), true}, Row{At("taken.wav"), At("linked.wav"), true},
                         Row{At("new.wav"), At("new.wav"), true}, Row{At("new.wav"), At("sub/../new.wav"), true},
                         Row{At("new.wav"), At("sub/new.wav"), false}, Row{At("taken.wav"), At("new.wav"), false},
                         Row{At("new.wav"), At("new2.wav"), false}}) {
    std::string error;
    const Config config = Read({{"QUORVEL_CAPTURE", row.codes}, {"QUORVEL_ANALOG_CAPTURE", row.analog}}, error);
    if (row.same) {
      EXPECT_NE(error.find("QUORVEL_ANALOG_CAPTURE: '" + row.analog + "' is the file QUORVEL_CAPTURE names"), std::string::npos)
          << row.codes << " " << row.analog << ": " << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      for (int i = 0; i < 32; ++i) EXPECT_FALSE(config.boards[i]) << row.analog;
    } else {
      EXPECT_EQ(error, "") << row.codes << " " << row.analog;
      EXPECT_EQ(config.analogCapturePath, row.analog);
    }
  }
}

} // namespace

class BoardsFile : public TempFolderTest {};

// Boards plugged in and out while the library is loaded: the file is read at every
// GetDevices, and the probe answers as the lowest board there is.
TEST_F(BoardsFile, BoardsComeAndGoAsTheFileSays) {
  std::string error;
  const Config config = Read({{"QUORVEL_BOARDS_FILE", At("boards")}, {"QUORVEL_MONITOR", "none"}}, error);
  ASSERT_EQ(error, "");
  SteadyClock clock;
  Board board(config, clock);
  uint32_t pid = 0;
  EXPECT_EQ(board.GetDevices(), 0u);  // no file: nothing plugged in
  EXPECT_EQ(board.QueryDeviceInfo(QUORVEL_PROBE_INDEX, &pid, nullptr, nullptr), QUORVEL_NO_DEVICE);

  std::ofstream(At("boards")) << "5:0x8068:Late board;2:0x1234\n";
  EXPECT_EQ(board.GetDevices(), 1u << 2 | 1u << 5);
  char name[32] = {};
  int32_t length = sizeof name;
  ASSERT_EQ(board.QueryDeviceInfo(5, &pid, &length, name), QUORVEL_OK);
  EXPECT_EQ(std::string(name, static_cast<std::size_t>(length)), "Late board");
  ASSERT_EQ(board.QueryDeviceInfo(QUORVEL_PROBE_INDEX, &pid, nullptr, nullptr), QUORVEL_OK);
  EXPECT_EQ(pid, 0x1234u);  // the lowest: board 2

  testing::internal::CaptureStderr();
  std::ofstream(At("boards")) << "5:nonsense";
  EXPECT_EQ(board.GetDevices(), 0u);
  EXPECT_EQ(board.GetDevices(), 0u);  // said once
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("QUORVEL_BOARDS_FILE"), std::string::npos) << said;

  std::filesystem::remove(At("boards"));
  EXPECT_EQ(board.GetDevices(), 0u);  // unplugged
}

// A stream belongs to the board that opened it: replugged boards do not take it over.
TEST_F(BoardsFile, AStreamEndsWithItsBoardAndNeverMovesToAnother) {
  std::string error;
  const Config config = Read({{"QUORVEL_BOARDS_FILE", At("boards")}, {"QUORVEL_MONITOR", "none"}}, error);
  ASSERT_EQ(error, "");
  SimClock clock;
  Board board(config, clock);
  double rate = 1000;
  const std::vector<uint16_t> codes(10, 1);
  struct Case { const char *before, *after; int32_t opened, other; };
  const std::vector<Case> cases = {
      {"0:0x8068", "5:0x1234", QUORVEL_PROBE_INDEX, 5},  // the probe now names another, incompatible board
      {"0:0x8068;5:0x8068", "5:0x8068", QUORVEL_PROBE_INDEX, 5},  // ... or another compatible one
      {"3:0x8068", "3:0x1234", 3, 3},  // the same index, another product
  };
  for (const Case &row : cases) {
    std::ofstream(At("boards")) << row.before;
    board.GetDevices();
    ASSERT_EQ(board.OutputOpen(row.opened, &rate), QUORVEL_OK) << row.before;
    ASSERT_EQ(board.OutputFrameRaw(row.opened, 10, codes.data()), QUORVEL_OK) << row.before;
    std::ofstream(At("boards")) << row.after;
    board.GetDevices();
    EXPECT_EQ(board.OutputFrameRaw(row.opened, 10, codes.data()), QUORVEL_NO_DEVICE) << row.after;
    EXPECT_NE(board.OutputFrameRaw(row.other, 10, codes.data()), QUORVEL_OK) << row.after;
    EXPECT_EQ(board.Stats().frames, 1u) << row.after;
    EXPECT_EQ(board.OutputClose(row.opened, QUORVEL_CLOSE_ALL), QUORVEL_OK) << row.after;
  }
}
