// The simulated board's sound monitor, heard through ALSA's file plugin: the real
// library, in a process of its own per case.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "Board.h"
#include "SimClock.h"
#include "StreamToBoardProcess.h"
#include "Synthesis.h"
#include "TempFolder.h"

namespace {

struct Outcome {
  int status = -1;
  std::string said;  // standard error
  double seconds = 0;
};

// Runs stream_to_board with args and these variables added to the environment.
Outcome StreamToBoard(const std::vector<std::string> &args, const std::map<std::string, std::string> &variables) {
  const auto start = std::chrono::steady_clock::now();
  StreamToBoardProcess process(args, variables);
  Outcome run;
  if (process.pid < 0) return run;
  run.said = StreamToBoardProcess::ReadAll(process.err);
  run.status = process.Wait();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

struct Sound {
  int rate = 0;
  std::vector<double> samples;
};

Sound Read(const std::string &path) {
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  Sound sound{info.samplerate, std::vector<double>(static_cast<std::size_t>(info.frames * info.channels))};
  sf_read_double(file, sound.samples.data(), static_cast<sf_count_t>(sound.samples.size()));
  sf_close(file);
  return sound;
}

// The times (in seconds) at which the heard frequency passes through hz, in the given
// direction. The frequency over a run of whole periods between upward zero crossings
// is, for a linear chirp, exactly its frequency at the run's middle.
std::vector<double> TimesAtFrequency(const Sound &sound, double hz, bool rising) {
  const std::vector<double> &x = sound.samples;
  std::vector<double> crossings;
  for (std::size_t i = 0; i + 1 < x.size(); ++i)
    if (x[i] < 0 && x[i + 1] >= 0 && x[i + 1] - x[i] > 3e-4)  // above the dither
      crossings.push_back((i + x[i] / (x[i] - x[i + 1])) / sound.rate);
  constexpr std::size_t kPeriods = 8;
  std::vector<double> times;
  double lastT = 0, lastF = 0;
  for (std::size_t i = 0; i + kPeriods < crossings.size(); ++i) {
    const double span = crossings[i + kPeriods] - crossings[i];
    const double t = (crossings[i] + crossings[i + kPeriods]) / 2, f = kPeriods / span;
    const bool passes = rising ? lastF < hz && f >= hz : lastF > hz && f <= hz;
    if (i > 0 && passes && std::abs(f - lastF) < hz / 4)
      times.push_back(lastT + (hz - lastF) / (f - lastF) * (t - lastT));
    lastT = t;
    lastF = f;
  }
  return times;
}

// For each frame heard, the time at which a linear chirp startHz -> endHz over 0.25 s
// with those frequencies must have started; the three frequencies must agree on it.
std::vector<double> FrameStarts(const Sound &sound, double startHz, double endHz, std::array<double, 3> at) {
  const double slope = (endHz - startHz) / 0.25;
  std::vector<std::vector<double>> starts;
  for (const double hz : at) {
    starts.emplace_back();
    for (const double t : TimesAtFrequency(sound, hz, endHz > startHz)) starts.back().push_back(t - (hz - startHz) / slope);
  }
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(starts[k].size(), starts[0].size()) << at[k] << " Hz";
    for (std::size_t i = 0; i < std::min(starts[0].size(), starts[k].size()); ++i)
      EXPECT_NEAR((starts[k][i] - starts[0][i]) * slope, 0, 3) << "frame " << i << " at " << at[k] << " Hz (in hertz)";
  }
  return starts[0];
}

class Monitor : public TempFolderTest {
protected:
  // The monitor's device: a WAV file of this test's own.
  std::string Heard(const std::string &name) const { return "file:'" + At(name) + "',wav"; }
  Sound Sounds(const std::string &name) const { return Read(At(name)); }
};

// The board and its monitor on simulated time: what is heard is a function of what was
// played alone, however busy the machine, so that nothing dropped and every frame's
// start can be asserted exactly.
class MonitorOnSimulatedTime : public Monitor {
protected:
  // Plays the chirp once, or streams frames of it, with the monitor writing to name;
  // returns the board's closing line.
  std::string PlayChirp(const std::string &name, long frames, double startHz, double endHz, double rateHz) {
    const board::Config config = Configured(name);
    TARBWave wave;
    GenerateChirp(wave, startHz, endHz, rateHz);
    const auto count = static_cast<uint32_t>(wave.Length());
    testing::internal::CaptureStderr();
    {
      board::Board board(config, clock);
      board.StartMonitor();
      if (frames == 0) {
        EXPECT_EQ(board.OutputProcess(0, &rateHz, count, wave.Data()), QUORVEL_OK);
      } else {
        EXPECT_EQ(board.OutputOpen(0, &rateHz), QUORVEL_OK);
        for (long i = 0; i < frames; ++i) EXPECT_EQ(board.OutputFrameRaw(0, count, wave.Data()), QUORVEL_OK);
        EXPECT_EQ(board.OutputClose(0, QUORVEL_CLOSE_ALL), QUORVEL_OK);
      }
      clock.SleepUntil(clock.Now() + 300'000'000);  // the monitor is behind the board
    }
    return testing::internal::GetCapturedStderr();
  }

  // Streams these frames back to back with the monitor writing to name, and closes once
  // they have played; returns the board's closing line.
  std::string Stream(const std::string &name, const std::vector<std::vector<uint16_t>> &frames, double rateHz) {
    board::Config config = Configured(name);
    config.monitor.rateHz = static_cast<unsigned>(rateHz);
    testing::internal::CaptureStderr();
    {
      board::Board board(config, clock);
      board.StartMonitor();
      clock.SleepUntil(clock.Now() + 50'012'345);  // a program opens its stream a while after the first call
      EXPECT_EQ(board.OutputOpen(0, &rateHz), QUORVEL_OK);
      double seconds = 0;
      for (const std::vector<uint16_t> &frame : frames) {
        EXPECT_EQ(board.OutputFrameRaw(0, static_cast<uint32_t>(frame.size()), frame.data()), QUORVEL_OK);
        seconds += static_cast<double>(frame.size()) / rateHz;
      }
      clock.SleepUntil(clock.Now() + static_cast<int64_t>(seconds * 1e9));  // a close discards what is queued
      EXPECT_EQ(board.OutputClose(0, QUORVEL_CLOSE_ALL), QUORVEL_OK);
      clock.SleepUntil(clock.Now() + 300'000'000);
    }
    return testing::internal::GetCapturedStderr();
  }

  board::Config Configured(const std::string &name) const {
    board::Config config;
    config.boards[0] = board::BoardSpec{0x8068, "Sim", std::nullopt};
    config.probeAnswersAs = 0;
    config.monitor.device = Heard(name);
    config.printStats = true;
    return config;
  }

  SimClock clock;
};

TEST_F(MonitorOnSimulatedTime, AtTheDevicesRateEverySampleIsHeardOnceInItsPlace) {
  // Noise at the device's rate, which the resampler passes through: each sample heard is
  // its code at the monitor's level (-12 dB) to within its rounding, from the first
  // sample on, none early, none twice, across the frames' joins. At 22,050 Hz the
  // monitor's 10 ms period is not a whole number of samples.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> anyCode(4096, 61439);
  std::vector<std::vector<uint16_t>> frames(4, std::vector<uint16_t>(5513));
  std::vector<double> expected;
  for (std::vector<uint16_t> &frame : frames)
    for (uint16_t &code : frame) {
      code = static_cast<uint16_t>(anyCode(random));
      expected.push_back((code - 32768) * std::pow(10, -12 / 20.0) / 32768);
    }
  const std::string said = Stream("noise.wav", frames, 22050);
  EXPECT_NE(said.find("monitor: 0 samples dropped, 0 padded"), std::string::npos) << said;
  const std::vector<double> heard = Sounds("noise.wav").samples;
  ASSERT_GT(heard.size(), expected.size());

  // Where the first sample is heard: the one place where the first 64 all agree.
  constexpr double kRounding = 3.0 / 32768;
  const auto Agrees = [&](std::size_t at, std::size_t count) {
    std::size_t agree = 0;
    for (std::size_t i = 0; i < count; ++i) agree += std::abs(heard[at + i] - expected[i]) <= kRounding;
    return agree;
  };
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + expected.size() <= heard.size(); ++at)
    if (Agrees(at, 64) == 64) starts.push_back(at);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(Agrees(starts[0], expected.size()), expected.size());
}

TEST_F(MonitorOnSimulatedTime, PlayOnceAndAStreamAreHeardAsTheChirpFrameAfterFrame) {
  PlayChirp("once.wav", 0, 880, 220, 44100);
  const Sound heardOnce = Sounds("once.wav");
  EXPECT_EQ(heardOnce.rate, 48000);
  EXPECT_EQ(FrameStarts(heardOnce, 880, 220, {800, 600, 400}).size(), 1u);

  const std::string said = PlayChirp("stream.wav", 4, 27.5, 28160, 4410000);
  EXPECT_NE(said.find("4 frames played (4410000 samples)"), std::string::npos) << said;
  EXPECT_NE(said.find("monitor: 0 samples dropped, 0 padded"), std::string::npos) << said;
  const std::vector<double> starts = FrameStarts(Sounds("stream.wav"), 27.5, 28160, {2000, 5000, 8000});
  ASSERT_EQ(starts.size(), 4u);
  for (std::size_t i = 1; i < starts.size(); ++i)
    EXPECT_NEAR(starts[i] - starts[i - 1], 0.25, 2e-5) << "frame " << i << " follows without a gap";
}

TEST_F(MonitorOnSimulatedTime, AToneAboveTheDevicesNyquistFrequencyIsNotAliased) {
  // 30 kHz at 441 kHz would alias to 18 kHz at 48 kHz.
  PlayChirp("high.wav", 0, 30000, 30000, 441000);
  const Sound heard = Sounds("high.wav");
  ASSERT_GT(heard.samples.size(), 12000u);
  // The level at 18 kHz, against that of the tone had it come through (-12 dB, under
  // the envelope, whose mean is one half).
  std::complex<double> sum = 0;
  for (std::size_t i = 0; i < heard.samples.size(); ++i)
    sum += heard.samples[i] * std::polar(1.0, -2 * M_PI * 18000 * static_cast<double>(i) / heard.rate);
  const double alias = 2 * std::abs(sum) / 12000, tone = std::pow(10, -12 / 20.0) / 2;
  EXPECT_LT(20 * std::log10(alias / tone), -100);
}

// The real library in a process of its own: a smoke test, on the machine's own time.
TEST_F(Monitor, TheLibrarysMonitorIsHeard) {
  const Outcome once = StreamToBoard({"2", "880", "220", "44100"}, {{"QUORVEL_MONITOR", Heard("lib.wav")}});
  EXPECT_EQ(once.status, 0) << once.said;
  EXPECT_EQ(Sounds("lib.wav").rate, 48000);
  EXPECT_FALSE(FrameStarts(Sounds("lib.wav"), 880, 220, {800, 600, 400}).empty());
}

TEST_F(Monitor, NoSoundIsOneLineAndChangesNoTiming) {
  struct Case { const char *device; const char *said; };
  for (const Case &row : {Case{"hw:99", "quorvel: QUORVEL_MONITOR: 'hw:99': no sound device found by that name ("}, Case{"none", ""}}) {
    const Outcome run = StreamToBoard({"once", "880", "220", "44100"}, {{"QUORVEL_MONITOR", row.device}});
    EXPECT_EQ(run.status, 0) << row.device;
    EXPECT_EQ(run.said.substr(0, std::string(row.said).size()), row.said) << row.device;
    EXPECT_EQ(std::count(run.said.begin(), run.said.end(), '\n'), *row.said ? 1 : 0) << run.said;
    EXPECT_LT(run.seconds, 1.0) << row.device;  // a quarter-second chirp
  }
}

TEST_F(Monitor, ASoundServerThatNeverAnswersDelaysNothing) {
  // A server that takes connections and never says a word.
  const std::string socketPath = (dir / "server").string();
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 8), 0);
  // ThreadSanitizer's own exit waits a second while other threads run, and the one stuck
  // in the sound library runs: that wait is not the board's.
  const char *sanitizer = std::getenv("TSAN_OPTIONS");
  std::map<std::string, std::string> stuck{{"QUORVEL_MONITOR", "pulse"},
                                           {"PULSE_SERVER", "unix:" + socketPath},
                                           {"TSAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":atexit_sleep_ms=0"}};

  const Outcome once = StreamToBoard({"once", "880", "220", "44100"}, stuck);
  EXPECT_EQ(once.status, 0) << once.said;
  EXPECT_LT(once.seconds, 1.0);  // a quarter-second chirp
  // Four frames with room for one in the FIFO: a second, which outlasts the monitor's
  // patience.
  stuck["QUORVEL_FIFO"] = "11025";
  const Outcome stream = StreamToBoard({"4", "880", "220", "44100"}, stuck);
  EXPECT_EQ(stream.status, 0) << stream.said;
  EXPECT_LT(stream.seconds, 1.5);
  EXPECT_NE(stream.said.find("'pulse': no answer within half a second"), std::string::npos) << stream.said;
  close(server);
}

} // namespace
