// frelisk-play's calls to the board, against the recording stand-in for the driver.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <numeric>
#include <quorvel/Quorvel.h>
#include <thread>

#include "Options.h"
#include "Player.h"
#include "RecordingQuorvel.h"
#include "Synthesis.h"
#include "TempFolder.h"

namespace {

class Play : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recording::Script script;
    script.oneFrameBuffer = false;
    recording::Reset(script);
  }

  // A mono 16-bit WAV of n samples of a ramp at 10000 Hz; its codes.
  std::vector<uint16_t> WriteRamp(const std::string &name, int n) {
    SF_INFO info{0, 10000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
    SNDFILE *file = sf_open(At(name).c_str(), SFM_WRITE, &info);
    std::vector<short> samples(static_cast<std::size_t>(n));
    std::vector<uint16_t> codes(samples.size());
    for (int i = 0; i < n; ++i) {
      samples[static_cast<std::size_t>(i)] = static_cast<short>(i * 7 - 30000);
      codes[static_cast<std::size_t>(i)] = static_cast<uint16_t>(samples[static_cast<std::size_t>(i)] + 32768);
    }
    sf_write_short(file, samples.data(), n);
    sf_close(file);
    return codes;
  }

  static play::PlayRequest Request(long long loops = 1, const std::atomic<int> *stop = nullptr) {
    return {0, 0, 10, loops, stop, nullptr};  // frames of 10 ms: 100 samples
  }

  // The codes of every frame, in order, and the names of the calls.
  static std::vector<uint16_t> FramedCodes() {
    std::vector<uint16_t> all;
    for (const recording::Call &call : recording::Calls())
      if (call.name == "DACOutputFrameRaw") all.insert(all.end(), call.codes.begin(), call.codes.end());
    return all;
  }
};

std::vector<std::string> Names() { return recording::CallNames(); }

TEST_F(Play, AShortFileGoesOutInOneCall) {
  const std::vector<uint16_t> codes = WriteRamp("short.wav", 80);
  const auto source = play::OpenSoundFile(At("short.wav"), 0);
  EXPECT_EQ(play::Play(*source, Request()).stoppedBy, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"DACSetBoardRange", "DACOutputProcess"}));
  const recording::Call process = recording::Calls().back();
  EXPECT_EQ(process.codes, codes);
  EXPECT_EQ(process.rate, 10000);
}

TEST_F(Play, ALongFileAndItsLoopsAreConsecutiveFramesCoveringItExactly) {
  const std::vector<uint16_t> codes = WriteRamp("long.wav", 1234);
  for (const long long loops : {1LL, 3LL}) {
    recording::Script script;
    script.oneFrameBuffer = false;
    recording::Reset(script);
    const auto source = play::OpenSoundFile(At("long.wav"), 0);
    const play::Played played = play::Play(*source, Request(loops));
    EXPECT_EQ(played.stoppedBy, 0);
    const std::vector<std::string> names = Names();
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[1], "DACOutputOpen");
    EXPECT_EQ(names.back(), "DACOutputClose");
    EXPECT_EQ(recording::Calls().back().flags, QUORVEL_CLOSE_ALL);
    std::vector<uint16_t> expected;
    for (long long i = 0; i < loops; ++i) expected.insert(expected.end(), codes.begin(), codes.end());
    EXPECT_EQ(FramedCodes(), expected) << loops << " passes";
    EXPECT_EQ(std::count(names.begin(), names.end(), "DACOutputFrameRaw"), (1234 * loops + 99) / 100);
    // What it says it played is what went out (at 10 kHz).
    EXPECT_EQ(played.frames, static_cast<uint64_t>((1234 * loops + 99) / 100));
    EXPECT_NEAR(played.seconds - played.heldSeconds, 1234 * loops / 10000.0, 1e-9);
    EXPECT_EQ(recording::Breaches(), std::vector<std::string>{});
  }
}

TEST_F(Play, TheChirpStreamsAsStartDoesInOneBuffer) {
  recording::Reset();  // the window's contract: one frame buffer, unchanged until the close
  TARBWave wave;
  GenerateChirp(wave, 880, 220, 44100);
  auto held = std::make_shared<TARBWave>(wave);
  const auto source = play::BufferSource(std::shared_ptr<const uint16_t[]>(held, held->Data()), held->Length(), 44100);
  EXPECT_EQ(play::Play(*source, Request(3)).stoppedBy, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"DACSetBoardRange", "DACOutputOpen", "DACOutputFrameRaw", "DACOutputFrameRaw",
                                               "DACOutputFrameRaw", "DACOutputClose"}));
  EXPECT_EQ(recording::Calls()[2].codes, std::vector<uint16_t>(wave.Data(), wave.Data() + wave.Length()));
  EXPECT_EQ(recording::Breaches(), std::vector<std::string>{});
}

TEST_F(Play, AStopMidStreamClosesAfterTheCurrentFrame) {
  WriteRamp("long.wav", 5000);
  const auto source = play::OpenSoundFile(At("long.wav"), 0);
  std::atomic<int> stop{0};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = SIGINT;
  });
  EXPECT_EQ(play::Play(*source, Request(0, &stop)).stoppedBy, SIGINT);  // until stopped
  stopper.join();
  const std::vector<std::string> names = Names();
  EXPECT_EQ(names.back(), "DACOutputClose");
  EXPECT_GT(std::count(names.begin(), names.end(), "DACOutputFrameRaw"), 2);

  // Passes without number: the length of them all is no overflow.
  recording::Reset({});
  EXPECT_EQ(play::Play(*source, Request(1LL << 40, &stop)).stoppedBy, SIGINT);
  EXPECT_EQ(Names().back(), "DACOutputClose");
}

// An input that stalls for far longer than a frame: the board runs dry before the next
// frame, and the play says so. (A busy machine only makes the stall longer.)
TEST_F(Play, AFrameAfterTheBoardRanDryIsAnUnderrunWithTheTimeHeld) {
  class Stalling final : public play::Source {
  public:
    Stalling() { rateHz_ = 10000; }
    std::size_t Read(uint16_t *codes, std::size_t n) override {
      if (reads_++ == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (reads_ > 3) return 0;
      std::fill_n(codes, n, 32768);
      return n;
    }
    bool Rewind() override { return false; }
    bool Rewindable() const override { return false; }

  private:
    int reads_ = 0;
  };
  Stalling source;
  const play::Played played = play::Play(source, Request());
  EXPECT_EQ(played.frames, 3u);
  EXPECT_GE(played.underruns, 1u);
  EXPECT_GE(played.heldSeconds, 0.25);
  EXPECT_NEAR(played.seconds - played.heldSeconds, 0.03, 1e-9);
}

// The board's want of memory is told apart: frelisk-play says "not enough memory".
TEST_F(Play, AFailingFrameIsToldWithItsStatusAndTheStreamIsClosed) {
  struct Row { int32_t status; const char *said; bool outOfMemory; };
  for (const Row &row : {Row{8, "DACOutputFrameRaw answered status 8 (the output failed)", false},
                         Row{11, "DACOutputFrameRaw answered status 11 (the board ran out of memory)", true}}) {
    recording::Script script;
    script.oneFrameBuffer = false;
    script.failure = recording::Failure{"DACOutputFrameRaw", 2, row.status};
    recording::Reset(script);
    WriteRamp("long.wav", 1000);
    const auto source = play::OpenSoundFile(At("long.wav"), 0);
    try {
      play::Play(*source, Request());
      ADD_FAILURE() << "no error";
    } catch (const play::BoardError &error) {
      EXPECT_STREQ(error.what(), row.said);
      EXPECT_EQ(dynamic_cast<const play::BoardOutOfMemory *>(&error) != nullptr, row.outOfMemory) << row.status;
    }
    EXPECT_EQ(Names().back(), "DACOutputClose");
  }
}

TEST_F(Play, TheBoardIsChosenAsTheWindowChoosesIt) {
  recording::Script script;
  script.boards = {{-3, {0, 0x1234, "other"}}, {1, {0, 0x1234, "other"}}, {4, {0, 0x8068, "ours"}}, {6, {0, 0x8068, "also"}}};
  script.mask = 1u << 1 | 1u << 4 | 1u << 6;
  recording::Reset(script);
  EXPECT_EQ(play::ChooseBoard(), 4);
  script.boards[-3] = {0, 0x8068, "probe"};
  recording::Reset(script);
  EXPECT_EQ(play::ChooseBoard(), QUORVEL_PROBE_INDEX);
  script.boards.erase(4);
  script.boards.erase(6);
  script.boards.erase(-3);
  recording::Reset(script);
  EXPECT_THROW(play::ChooseBoard(), play::BoardError);
}

TEST_F(Play, CommandLinesAreReadStrictly) {
  struct Case { std::vector<std::string> arguments; std::string error; };
  const std::vector<Case> cases = {
      {{"--chirp", "220", "7.04k"}, ""},
      {{"--semitones", "0", "120", "--rate", "4.41M", "--loop", "0"}, ""},
      {{"f.wav", "--board", "-3", "--range", "3", "--frame-ms", "100"}, ""},
      {{"f.wav", "--rate=48000", "--loop=2"}, ""},
      {{"f.wav", "--rate="}, "--rate : not a rate"},
      {{"f.wav", "--quiet=yes"}, "--quiet takes no value"},
      {{"--chirp", "220"}, "--chirp takes two frequencies"},
      {{"--semitones", "0", "121"}, "--semitones 121"},
      {{"f.wav", "--rate", "fast"}, "--rate fast"},
      {{"f.wav", "--board", "32"}, "--board 32"},
      {{"f.wav", "--board", "-1"}, "--board -1"},
      {{"f.wav", "--range", "4"}, "--range 4"},
      {{"f.wav", "--loop"}, "--loop needs a value"},
      {{"f.wav", "--frobnicate"}, "unknown option --frobnicate"},
      {{}, "nothing to play"},
      {{"a.wav", "b.wav"}, "give one FILE"},
      {{"--chirp", "1", "2", "--write", "x.wav", "--loop", "0"}, "would never end"},
      {{"--chirp", "1", "2", "--write", "-"}, "give --raw too"},
      {{"f.wav", "--channel", "0"}, "--channel 0: channels count from 1"},
      {{"f.wav", "--channel", "1025"}, "--channel 1025: not a channel number from 1"},
  };
  for (const Case &row : cases) {
    const play::Parsed parsed = play::ParseOptions(row.arguments);
    if (row.error.empty())
      EXPECT_EQ(parsed.error, "") << row.arguments.front();
    else
      EXPECT_NE(parsed.error.find(row.error), std::string::npos) << parsed.error;
  }
  EXPECT_EQ(play::ParseOptions({"f.wav", "--rate=48k"}).options.rateHz, 48000);
  EXPECT_EQ(play::ParseOptions({"f.wav", "--channel", "2"}).options.channel, 1);  // from 1, held from 0
  const play::Options chirp = play::ParseOptions({"--chirp", "220", "7.04k"}).options;
  EXPECT_EQ(chirp.endHz, 7040);
  EXPECT_EQ(play::ParseOptions({"--semitones", "12", "24"}).options.endHz, 110);
}

} // namespace
