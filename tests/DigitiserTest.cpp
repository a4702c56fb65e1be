// The digitiser's alignment without any device: recordings made here of two markers a
// known number of codes apart, delayed by a known time, on a clock a known number of ppm
// off, with noise, an AC coupling and inverted polarity among them.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>

#include "Commands.h"
#include "Digitiser.h"
#include "Marker.h"
#include "Options.h"
#include "Results.h"
#include "Steps.h"
#include "TempFolder.h"

namespace {

struct Loop {
  const char *name;
  double boardRate, recordRate;  // nominal
  double delaySeconds, ppm, gain, noise;
  bool acCoupled;
};

class Alignment : public ::testing::TestWithParam<Loop> {};

// Two markers, codesApart board codes between their starts, recorded by a clock ppm fast:
// the recording's sample i is at time i / (recordRate * (1 + ppm)) in the board's time.
TEST_P(Alignment, FindsTheDelayAndTheClocksApart) {
  const Loop l = GetParam();
  const double codesApart = 0.5 * l.boardRate, lower = std::min(l.boardRate, l.recordRate);
  const double trueRate = l.recordRate * (1 + l.ppm * 1e-6);
  const auto length = static_cast<std::size_t>(1.2 * l.recordRate);
  std::vector<double> x(length);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, l.noise);
  double previous = 0, high = 0;
  const double pole = std::exp(-2 * std::numbers::pi * 10 / l.recordRate);  // a 10 Hz high-pass
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / trueRate - l.delaySeconds;
    const double v = l.gain * (bench::MarkerAt(t, lower) + bench::MarkerAt(t - codesApart / l.boardRate, lower));
    high = l.acCoupled ? pole * (high + v - previous) : v;
    previous = v;
    x[i] = high + noise(random);
  }
  const dsp::SampleReader read = [&](int64_t first, int n, double *out) {
    for (int j = 0; j < n; ++j) {
      const int64_t at = first + j;
      out[j] = at >= 0 && at < static_cast<int64_t>(length) ? x[static_cast<std::size_t>(at)] : 0;
    }
  };
  const double perCode = l.recordRate / l.boardRate;
  const auto first = bench::FindMarker(read, 0, static_cast<int64_t>(0.4 * l.recordRate), l.recordRate, lower);
  ASSERT_TRUE(first);
  const double expected = first->at + codesApart * perCode;
  const auto second = bench::FindMarker(read, static_cast<int64_t>(expected) - 2000, static_cast<int64_t>(expected) + 2000, l.recordRate, lower);
  ASSERT_TRUE(second);
  // Where the marker starts, in the recording's samples: the delay on the recording's
  // clock; the marker as recorded is shorter or longer by the ppm, which moves its best
  // match by up to half of that.
  const double stretch = std::abs(l.ppm) * 1e-6 * bench::kMarkerSeconds / 2 * l.recordRate;
  EXPECT_NEAR(first->at, l.delaySeconds * trueRate, 0.05 + stretch);
  const double ppm = bench::ClockPpm(first->at, second->at, codesApart, perCode);
  EXPECT_NEAR(ppm, l.ppm, 0.5);

  // As results.json states them, a step's and the run's: the medians of its plays (here
  // the same play three times, and one found elsewhere that the median leaves out).
  const bench::Alignment found{first->at / l.recordRate, ppm}, stray{first->at / l.recordRate + 0.5, ppm + 300};
  bench::StepResult step;
  step.name = "idle_noise";
  step.timing = bench::TimingOf({stray, found, found, found}, 0);
  bench::Run run;
  run.timing = bench::TimingOf({found, stray, found}, 0);
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(bench::Json(run, {step}, {}))).object();
  const QJsonObject stated = json["steps"].toObject()["idle_noise"].toObject();
  for (const QJsonObject &o : {stated, json}) {
    EXPECT_NEAR(o["latency_s"].toDouble(NAN), l.delaySeconds * (1 + l.ppm * 1e-6), (0.05 + stretch) / l.recordRate);
    EXPECT_NEAR(o["clock_ppm"].toDouble(NAN), l.ppm, 0.5);
  }
  EXPECT_EQ(stated["plays"].toInt(), 4);
}

INSTANTIATE_TEST_SUITE_P(Loops, Alignment,
                         ::testing::Values(Loop{"AServersLoop", 48000, 48000, 0.1537, 0, 0.25, 0, false},
                                           Loop{"ASoundCardOnItsOwnClock", 48000, 48000, 0.0421, 47.5, 0.3, 1e-4, true},
                                           Loop{"TwiceTheRateInverted", 44100, 88200, 0.3, -120, -0.5, 3e-4, true},
                                           Loop{"AFastBoard", 192000, 192000, 0.01, 12.25, 0.05, 1e-5, false}),
                         [](const ::testing::TestParamInfo<Loop> &info) { return std::string(info.param.name); });

TEST(Alignment, NoMarkerIsNone) {
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0, 0.1);
  std::vector<double> x(48000);
  for (double &v : x) v = noise(random) + 0.3 * std::sin(2 * std::numbers::pi * 997 * static_cast<double>(&v - x.data()) / 48000);
  const dsp::SampleReader read = [&](int64_t first, int n, double *out) {
    for (int j = 0; j < n; ++j) out[j] = first + j < static_cast<int64_t>(x.size()) ? x[static_cast<std::size_t>(first + j)] : 0;
  };
  EXPECT_FALSE(bench::FindMarker(read, 0, 40000, 48000, 48000));
  EXPECT_FALSE(bench::FindMarker([](int64_t, int n, double *out) { std::fill(out, out + n, 0.0); }, 0, 40000, 48000, 48000));
}

// A marker alone, played as the bench plays it before its first stimulus: two markers
// 40 ms apart, each heard whole (one of them between samples, so that the two match
// unequally), or the first broken by a millisecond lost. The first found is the first
// whole one, whichever matches better: else the latency reads 40 ms long.
TEST(Alignment, TheFirstOfTwoWholeMarkersIsFound) {
  struct Case {
    const char *name;
    double firstLate, secondLate;  // in samples
    bool firstBroken;
  };
  constexpr double kRate = 48000, kApart = 0.04, kDelay = 0.15;
  for (const Case &row : {Case{"both on a sample", 0, 0, false}, Case{"the first between samples", 0.5, 0, false},
                          Case{"the second between samples", 0, 0.5, false}, Case{"the first broken", 0, 0, true}}) {
    std::vector<double> x(static_cast<std::size_t>(0.4 * kRate));
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double first = (static_cast<double>(i) - row.firstLate) / kRate - kDelay;
      // A millisecond lost in the middle of the first: what follows it comes that much early.
      const double lost = row.firstBroken && first >= bench::kMarkerSeconds / 2 ? 0.001 : 0;
      x[i] = 0.25 * (bench::MarkerAt(first + lost, kRate) + bench::MarkerAt((static_cast<double>(i) - row.secondLate) / kRate - kDelay - kApart, kRate));
    }
    const dsp::SampleReader read = [&](int64_t first, int n, double *out) {
      for (int j = 0; j < n; ++j) out[j] = first + j < static_cast<int64_t>(x.size()) ? x[static_cast<std::size_t>(first + j)] : 0;
    };
    const auto found = bench::FindMarker(read, 0, static_cast<int64_t>(0.3 * kRate), kRate, kRate);
    ASSERT_TRUE(found) << row.name;
    const double expected = row.firstBroken ? (kDelay + kApart) * kRate + row.secondLate : kDelay * kRate + row.firstLate;
    EXPECT_NEAR(found->at, expected, 0.05) << row.name;
  }
}

TEST(DigitizerOption, TheChannelAfterTheLastComma) {
  struct Case {
    const char *given, *pcm;
    int channel;
  };
  const Case cases[] = {{"default", "default", 1},         {"default,2", "default", 2},       {"hw:1,0", "hw:1,0", 1},
                        {"hw:1,0,2", "hw:1,0", 2},        {"plughw:CARD=x,DEV=0", "plughw:CARD=x,DEV=0", 1},
                        {"dsnoop:CARD=x,DEV=0,4", "dsnoop:CARD=x,DEV=0", 4}};
  for (const Case &c : cases) {
    const bench::Parsed p = bench::ParseOptions({"--out", "x", "--digitizer", c.given});
    ASSERT_EQ(p.error, "") << c.given;
    EXPECT_EQ(p.options.digitizer, c.pcm) << c.given;
    EXPECT_EQ(p.options.digitizerChannel, c.channel) << c.given;
  }
  for (const char *bad : {"default,0", ""}) EXPECT_NE(bench::ParseOptions({"--out", "x", "--digitizer", bad}).error, "") << bad;
  EXPECT_NE(bench::ParseOptions({"--out", "x", "--digitizer-floor"}).error, "");
  EXPECT_NE(bench::ParseOptions({"--out", "x", "--digitizer", "default", "--response", "r.wav"}).error, "");
  EXPECT_NE(bench::ParseOptions({"--out", "x", "--digitizer", "default", "--digitizer-range", "-1"}).error, "");
  const std::vector<std::vector<std::string>> badCalibrations = {{"--calibrate", "1"},
                                                                 {"--digitizer", "default", "--calibrate", "0"},
                                                                 {"--digitizer", "default", "--calibrate", "1", "--digitizer-range", "2"},
                                                                 {"--digitizer", "default", "--no-prompt"}};
  for (std::vector<std::string> bad : badCalibrations) {
    bad.insert(bad.begin(), {"--out", "x"});
    EXPECT_NE(bench::ParseOptions(bad).error, "") << bad[3];
  }
  EXPECT_EQ(*bench::ParseOptions({"--out", "x", "--digitizer", "default", "--calibrate=0.5", "--no-prompt"}).options.calibrate, 0.5);
}

// A device that records nothing of the board (ALSA's null PCM, silence, delivered as fast
// as it is read, so read at its rate), one there is not, one without the channel asked:
// one line each, status 3, and no results.
class BenchDigitiser : public TempFolderTest {};

TEST_F(BenchDigitiser, ADeviceThatCannotMeasureIsOneLineAndStatusThree) {
  struct Row {
    const char *digitizer, *said;
  };
  const std::string out = At("out");
  for (const Row &row : {Row{"null", "did not hear the board's marker within 1.5 s of its playing: 'null' delivers faster than real time"},
                         Row{"hw:99,0", "frelisk-bench: the digitiser 'hw:99,0': no capture device"}, Row{"null,9", "no channel 9"}}) {
    const auto [status, said] = RunCommand(std::string("QUORVEL_MONITOR=none ") + FRELISK_BENCH + " --quiet --only idle_noise --out " + out +
                                           " --digitizer " + row.digitizer);
    EXPECT_EQ(status, 3) << row.digitizer << ": " << said;
    EXPECT_NE(said.find(row.said), std::string::npos) << row.digitizer << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  EXPECT_FALSE(std::filesystem::exists(out + "/results.json"));
}

// The calibration's recording, without a device: ALSA's file plugin reads a file made
// here as though the device had recorded it (on a null device, which grants its widest
// samples, 32-bit, and two channels).
class Calibration : public TempFolderTest {
protected:
  void SetUp() override {
    std::ofstream(At("asoundrc")) << "pcm.tone { type file slave.pcm { type null } file \"/dev/null\" infile \"" << At("tone.raw") << "\" format raw }\n";
    setenv("ALSA_CONFIG_PATH", (std::string(snd_config_topdir()) + "/alsa.conf:" + At("asoundrc")).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    TempFolderTest::TearDown();
  }
  // 2 s at 48 kHz of two channels, S32_LE, each the sum of its tones (peak, Hz) and of noise.
  void Record(const std::vector<std::pair<double, double>> channels[2], double noise) const {
    std::ofstream raw(At("tone.raw"), std::ios::binary);
    std::mt19937 random(11);
    std::normal_distribution<double> gauss(0, noise);
    for (int i = 0; i < 96000; ++i)
      for (int c = 0; c < 2; ++c) {
        double x = noise > 0 ? gauss(random) : 0;
        for (const auto &[peak, hz] : channels[c]) x += peak * std::sin(2 * std::numbers::pi * hz * i / 48000);
        const auto v = static_cast<int32_t>(std::lround(std::clamp(x, -1.0, 1.0 - 1e-9) * 2147483648.0));
        raw.write(reinterpret_cast<const char *>(&v), 4);  // little-endian, as the machines this runs on
      }
  }
};

// A sine of A of full scale read as Vrms volts: a full scale of Vrms * sqrt(2) / A volts.
TEST_F(Calibration, TheFullScaleIsTheReferencesPeakOverTheFractionRecorded) {
  struct Row {
    int channel;
    double peak, hz, rms;
    std::vector<std::pair<double, double>> other;  // on the other channel
  };
  for (const Row &row : {Row{1, 0.5, 997, 1.0, {}}, Row{2, 0.05, 3000.5, 0.25, {{0.7, 440}}}, Row{1, 0.891, 61.3, 2.0, {{0.2, 1000}}}}) {
    std::vector<std::pair<double, double>> channels[2];
    channels[row.channel - 1] = {{row.peak, row.hz}};
    channels[2 - row.channel] = row.other;
    Record(channels, 1e-5);
    const bench::Calibration c = bench::Calibrate({"tone", row.channel, std::nullopt, "", false, false}, 48000, row.rms);
    EXPECT_NEAR(c.fullScaleVolts, row.rms * std::sqrt(2.0) / row.peak, 1e-4 * row.rms * std::sqrt(2.0) / row.peak) << row.hz;
    EXPECT_NEAR(c.hz, row.hz, 0.01);
    EXPECT_NE(c.Words(row.rms).find("calibrated against"), std::string::npos);
  }
}

TEST_F(Calibration, ARecordingWithoutAClearToneIsOneLineAndStatusThree) {
  struct Row {
    const char *what;
    std::vector<std::pair<double, double>> tones;
    double noise;
  };
  for (const Row &row : {Row{"silence", {}, 0}, Row{"noise", {}, 0.1}, Row{"two tones alike", {{0.3, 1000}, {0.3, 1370}}, 0}}) {
    const std::vector<std::pair<double, double>> channels[2] = {row.tones, {}};
    Record(channels, row.noise);
    EXPECT_THROW(bench::Calibrate({"tone", 1, std::nullopt, "", false, false}, 48000, 1.0), bench::ResponseError) << row.what;
    const auto [status, said] = RunCommand(std::string("QUORVEL_MONITOR=none ") + FRELISK_BENCH + " --quiet --only idle_noise --out " + At("out") +
                                           " --digitizer tone --calibrate 1");
    EXPECT_EQ(status, 3) << row.what << ": " << said;
    EXPECT_NE(said.find("no clear tone"), std::string::npos) << row.what << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  EXPECT_FALSE(std::filesystem::exists(At("out/results.json")));
}

// A recording that would leave its disk without room ends the run in one line, status 3.
// At 384 kHz, 32-bit stereo, a disk of 4 MiB has no room within a second and a half, before
// the marker is first looked for. (ThreadSanitizer keeps a file of its own there too.)
TEST_F(BenchDigitiser, ARecordingOfNoRoomEndsTheRunInOneLine) {
  const std::string disk = At("disk");
  const auto [status, said] = RunOnASmallDisk(disk, 4096, "TMPDIR='" + disk + "' QUORVEL_MONITOR=none " + FRELISK_BENCH +
                                                          " --quiet --rate 384000 --only idle_noise --digitizer null --out " + At("out"));
  if (status == 77) {
    GTEST_SKIP() << "no disk of the test's own can be mounted here (unshare -rm, mount -t tmpfs): " << said;
  }
  EXPECT_EQ(status, 3) << said;
  EXPECT_EQ(said.rfind("frelisk-bench: the digitiser 'null': no room on the disk of '" + disk + "/frelisk-input-", 0), 0u) << said;
  EXPECT_NE(said.find("' for more of the recording: 0."), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// Ctrl+C while the calibration records (a second, on ALSA's null PCM) stops at once, status
// 130 and nothing measured, as it does while the bench waits for Enter: not "no clear tone".
TEST_F(BenchDigitiser, AStopWhileTheCalibrationRecordsEndsTheRunAtOnce) {
  const std::string out = At("out");
  const auto [status, said] = InterruptedWhenSaid(std::string("env QUORVEL_MONITOR=none ") + FRELISK_BENCH + " --out " + out +
                                                      " --only idle_noise --digitizer null --calibrate 1 --no-prompt",
                                                  "connect a sine");
  EXPECT_EQ(status, 130) << said;
  EXPECT_EQ(said.find("no clear tone"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(out + "/results.json"));
}

} // namespace
