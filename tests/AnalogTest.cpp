// The simulated board's analog output: each part of the model against its analytic
// value, measured on the analog capture with the bench's own measurements; and the
// capture beside the codes capture, through the board, also when the model falls behind.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "Analog.h"
#include "Board.h"
#include "Clock.h"
#include "Config.h"
#include "Measure.h"
#include "SimClock.h"
#include "TempFolder.h"
#include "Trace.h"

namespace {

using board::AnalogOutput;
using board::AnalogSettings;

// A coherent sine of codes: cycles whole cycles in count codes, amplitude in codes.
std::vector<uint16_t> Sine(int count, int cycles, double amplitude) {
  std::vector<uint16_t> codes(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n)
    codes[static_cast<std::size_t>(n)] =
        static_cast<uint16_t>(std::lround(32768 + amplitude * std::sin(2 * std::numbers::pi * cycles * n / count + 0.1)));
  return codes;
}

class Analog : public TempFolderTest {
protected:
  // The analog capture of codes played at rateHz through the model, analysed within the band.
  scope::Analysis Played(const AnalogSettings &settings, const std::vector<uint16_t> &codes, double rateHz, double bandHz = 0) {
    const std::string path = At("analog" + std::to_string(files_++) + ".wav");
    {
      AnalogOutput output(path, settings);
      output.Write(rateHz, codes.data(), codes.size());
    }
    scope::Trace trace;
    EXPECT_TRUE(trace.Open(path)) << trace.Error();
    trace.Refresh();
    EXPECT_EQ(trace.Samples(), static_cast<int64_t>(codes.size()) * settings.oversample);
    dsp::SpectrumSettings analysis;
    if (bandHz > 0) analysis.bandHigh = bandHz;
    return scope::Analyse(trace, 0, trace.Samples(), analysis);
  }
  void SetUp() override {
    TempFolderTest::SetUp();
    capture_ = At("codes.wav");  // in the test's folder, once it is made
    analog_ = At("analog.wav");
  }
  int files_ = 0;
  std::string capture_, analog_;
};

double Db(double ratio) { return 20 * std::log10(ratio); }
double Butterworth(double hz, int order, double cutoff) { return 1 / std::sqrt(1 + std::pow(hz / cutoff, 2 * order)); }

TEST_F(Analog, TheHoldDroopsAndImagesAsItsSincAndTheFilterAttenuatesAsItsResponse) {
  constexpr double kRate = 48000;
  const std::vector<uint16_t> codes = Sine(1 << 14, 1 << 12, 16384);  // a quarter of the rate, -6.02 dBFS
  const double codeLevel = Db(16384 / 32768.0);
  AnalogSettings held;
  held.hold = true;
  const scope::Analysis a = Played(held, codes, kRate);
  // The image at the rate minus the tone, three quarters of the rate, is where H3 would be.
  EXPECT_NEAR(a.figures.dbfs, codeLevel + Db(std::sin(std::numbers::pi / 4) / (std::numbers::pi / 4)), 0.05);
  EXPECT_NEAR(a.figures.harmonics[1].dbc, Db(1 / 3.0), 0.1) << "the image: sinc(3/4) over sinc(1/4)";

  AnalogSettings filtered = held;
  filtered.filterOrder = 4;
  filtered.filterHz = 0.45 * kRate;
  const scope::Analysis f = Played(filtered, codes, kRate);
  const double tone = kRate / 4, image = 3 * kRate / 4;
  EXPECT_NEAR(f.figures.dbfs, a.figures.dbfs + Db(Butterworth(tone, 4, filtered.filterHz)), 0.2);
  EXPECT_NEAR(f.figures.harmonics[1].dbc, a.figures.harmonics[1].dbc + Db(Butterworth(image, 4, filtered.filterHz) / Butterworth(tone, 4, filtered.filterHz)),
              0.2);
}

TEST_F(Analog, IntegralNonlinearityGivesItsHarmonic) {
  constexpr double kAmplitude = 32767;
  const std::vector<uint16_t> codes = Sine(1 << 16, 1031, kAmplitude);
  const double a = kAmplitude / 32768;
  struct Row { AnalogSettings::Inl shape; int order; double lsb; };
  for (const Row &row : {Row{AnalogSettings::Inl::kBow, 2, 4 * a * a / 2}, Row{AnalogSettings::Inl::kS, 3, 4 * 3 * std::sqrt(3.0) / 2 * a * a * a / 4}}) {
    AnalogSettings settings;
    settings.inl = row.shape;
    settings.inlLsb = 4;
    const scope::Analysis measured = Played(settings, codes, 48000);
    // The harmonic's amplitude over the fundamental's, both in LSB.
    EXPECT_NEAR(measured.figures.harmonics[static_cast<std::size_t>(row.order - 2)].dbc, Db(row.lsb / kAmplitude), 0.5) << "H" << row.order;
  }
}

TEST_F(Analog, NoiseAndJitterGiveTheSnrTheyPredict) {
  // White noise at the output beside the quantiser's own: 200 nV/sqrt(Hz) over half of
  // 8 x 48 kHz, in the +-10 V range.
  const std::vector<uint16_t> sine = Sine(1 << 16, 1031, 32767);
  AnalogSettings noisy;
  noisy.noiseNvPerRootHz = 200;
  const double quantiser = std::pow(1 / 32768.0, 2) / 12;
  const double analog = std::pow(200e-9, 2) * (8 * 48000 / 2.0) / (10.0 * 10.0);
  const double snr = 10 * std::log10(std::pow(32767 / 32768.0, 2) / 2 / (quantiser + analog));
  const scope::Analysis n = Played(noisy, sine, 48000);
  EXPECT_NEAR(n.figures.snrDb, snr, 0.3);
  EXPECT_NEAR(n.figures.enob, (snr - 1.76) / 6.02, 0.05);

  // 100 ps of clock jitter on a 1 MHz tone at 4.41 MHz, in the converter's own band.
  AnalogSettings jittery;
  jittery.hold = true;
  jittery.jitterPs = 100;
  constexpr int kCount = 1 << 15;
  const int cycles = 7433;  // prime: 1.0004 MHz
  const scope::Analysis j = Played(jittery, Sine(kCount, cycles, 32767), 4'410'000, 4'410'000 / 2.0);
  const double hz = 4'410'000.0 * cycles / kCount;
  EXPECT_NEAR(j.figures.hz, hz, 1);
  EXPECT_NEAR(j.figures.snrDb, -Db(2 * std::numbers::pi * hz * 100e-12), 0.5);
}

TEST_F(Analog, TheCaptureSaysTheVoltsOfItsRange) {
  AnalogSettings settings;
  settings.ranges[2] = {0, 10};
  {
    AnalogOutput output(At("volts.wav"), settings);
    output.SetRange(2);
    const std::vector<uint16_t> codes = Sine(4096, 7, 30000);
    output.Write(48000, codes.data(), codes.size());
  }
  scope::Trace trace;
  ASSERT_TRUE(trace.Open(At("volts.wav"))) << trace.Error();
  trace.Refresh();
  ASSERT_TRUE(trace.Format().volts);
  EXPECT_EQ(*trace.Format().volts, (std::array<double, 2>{0, 10}));
  EXPECT_DOUBLE_EQ(trace.Format().Volts(-1), 0);
  EXPECT_DOUBLE_EQ(trace.Format().Volts(0.5), 7.5);
  EXPECT_EQ(trace.Samples(), 4096 * 8);
}

TEST_F(Analog, GainAndOffsetReadBack) {
  AnalogSettings settings;
  settings.gainPercent = 0.5;
  settings.offsetLsb = 3.3;
  const double amplitude = 30000;
  const scope::Analysis a = Played(settings, Sine(1 << 16, 257, amplitude), 48000);
  EXPECT_NEAR(a.levels.mean * 32768, 3.3 * 1.005, 0.1) << "the offset, in LSB";
  EXPECT_NEAR(std::pow(10, a.figures.dbfs / 20) * 32768 - amplitude, amplitude * 0.005, 0.1) << "the gain's error, in LSB";
}

// The codes a board's capture file holds.
std::vector<float> ReadFloats(const std::string &path, int *rate) {
  scope::Trace trace;
  EXPECT_TRUE(trace.Open(path)) << trace.Error();
  trace.Refresh();
  *rate = trace.Rate();
  const std::vector<double> values = trace.Values(0, trace.Samples());
  return {values.begin(), values.end()};
}

TEST_F(Analog, TheCaptureIsBesideTheCodesSampleForSampleAcrossARateChange) {
  std::string error;
  board::Config config = board::ReadConfig(
      [&](const char *name) -> const char * {
        const std::string n = name;
        if (n == "QUORVEL_MONITOR") return "none";
        if (n == "QUORVEL_CAPTURE") return capture_.c_str();
        if (n == "QUORVEL_ANALOG_CAPTURE") return analog_.c_str();
        return nullptr;
      },
      error);
  ASSERT_EQ(error, "");
  SimClock clock;
  const std::vector<uint16_t> first = Sine(3000, 7, 20000), second = Sine(2000, 3, 10000);
  {
    board::Board board(config, clock);
    double rate = 44100;
    ASSERT_EQ(board.OutputProcess(0, &rate, static_cast<uint32_t>(first.size()), first.data()), QUORVEL_OK);
    rate = 8000;
    ASSERT_EQ(board.OutputProcess(0, &rate, static_cast<uint32_t>(second.size()), second.data()), QUORVEL_OK);
    board.Shutdown();
  }
  // Each file of the analog capture holds the output of its codes file, 8 samples a code,
  // and (ideally interpolated) passes through each code's own value at its instant.
  for (const auto &[number, codes, rate] : {std::tuple{1, first, 44100}, std::tuple{2, second, 8000}}) {
    int fileRate = 0;
    const std::vector<float> analog = ReadFloats(capture::SeriesPath(analog_, number), &fileRate);
    EXPECT_EQ(fileRate, 8 * rate);
    ASSERT_EQ(analog.size(), 8 * codes.size()) << "file " << number;
    for (std::size_t n = 0; n < codes.size(); ++n)
      ASSERT_NEAR(analog[8 * n], (codes[n] - 32768) / 32768.0, 1e-6) << "file " << number << ", code " << n;
  }
}

// A file's samples as libsndfile reads them: floats as they are, codes as samples.
template <typename T> std::vector<T> ReadAll(const std::string &path) {
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<T> samples(static_cast<std::size_t>(info.frames));
  if constexpr (std::is_same_v<T, float>)
    samples.resize(static_cast<std::size_t>(sf_read_float(file, samples.data(), info.frames)));
  else
    samples.resize(static_cast<std::size_t>(sf_read_short(file, samples.data(), info.frames)));
  sf_close(file);
  return samples;
}

// The analog output of codes at 48 kHz through the model, samples as fractions of full scale.
std::vector<float> Output(const std::string &path, const AnalogSettings &settings, const std::vector<uint16_t> &codes) {
  {
    AnalogOutput output(path, settings);
    output.Write(48000, codes.data(), codes.size());
  }
  return ReadAll<float>(path);
}

// Codes that step from one level to the next, each held for kHeld codes.
constexpr int kHeld = 64;
std::vector<uint16_t> Steps(const std::vector<uint16_t> &levels) {
  std::vector<uint16_t> codes;
  for (const uint16_t level : levels) codes.insert(codes.end(), kHeld, level);
  return codes;
}

TEST_F(Analog, EachStepGlitchesInProportionToTheBitsThatChange) {
  // Each level held; the glitch is what the output with it adds to the one without, in
  // nV s on the +-10 V range: A at the major carry, A x (bits that change) / 16 elsewhere.
  constexpr double kGlitch = 40;
  const std::vector<uint16_t> levels = {0x7FFF, 0x8000, 0x7FFF, 0x0000, 0x0001, 0x00FF, 0x1234, 0x4321, 0xFFFF, 0xFFFF};
  AnalogSettings plain;
  plain.oversample = 4;
  AnalogSettings glitching = plain;
  glitching.glitchNvs = kGlitch;
  const std::vector<float> without = Output(At("plain.wav"), plain, Steps(levels)), with = Output(At("glitch.wav"), glitching, Steps(levels));
  ASSERT_EQ(with.size(), without.size());
  ASSERT_EQ(with.size(), levels.size() * kHeld * 4);
  const double fs = 48000.0 * 4, voltsOfFullScale = 10;
  for (std::size_t k = 1; k < levels.size(); ++k) {
    double area = 0;  // around the step into level k
    for (std::size_t i = (k * kHeld - kHeld / 2) * 4; i < (k * kHeld + kHeld / 2) * 4; ++i) area += (with[i] - without[i]) / fs;
    const int bits = std::popcount(static_cast<unsigned>(levels[k - 1] ^ levels[k]));
    EXPECT_NEAR(area * voltsOfFullScale * 1e9, kGlitch * bits / 16, 1e-3 * kGlitch) << std::hex << levels[k - 1] << " to " << levels[k];
  }
}

TEST_F(Analog, AHeldStepSettlesFirstOrderLaggingTheIdealStepByItsTimeConstant) {
  // 1 - e^(-t/tau) after each update: its area short of the held step is the step times
  // tau, whatever the analyser's band does to its edge; and it reaches the code's value.
  constexpr double kTau = 5e-6;
  const std::vector<uint16_t> levels = {0x0000, 0xFFFF, 0x4000};
  AnalogSettings held;
  held.hold = true;
  held.oversample = 16;
  AnalogSettings settling = held;
  settling.settleSeconds = kTau;
  const std::vector<float> sharp = Output(At("held.wav"), held, Steps(levels)), slow = Output(At("settle.wav"), settling, Steps(levels));
  ASSERT_EQ(slow.size(), sharp.size());
  const double fs = 48000.0 * 16;
  for (std::size_t k = 1; k < levels.size(); ++k) {
    const double step = (levels[k] - levels[k - 1]) / 32768.0;
    double lag = 0;
    for (std::size_t i = (k * kHeld - kHeld / 2) * 16; i < (k * kHeld + kHeld / 2) * 16; ++i) lag += (sharp[i] - slow[i]) / fs;
    EXPECT_NEAR(lag, step * kTau, 1e-3 * std::abs(step) * kTau) << "step into " << levels[k];
    const std::size_t settled = (k * kHeld + kHeld / 2) * 16;  // 32 codes on: e^-133
    EXPECT_NEAR(slow[settled], (levels[k] - 32768) / 32768.0, 1e-6) << "step into " << levels[k];
  }
}

TEST_F(Analog, AModelThatFallsBehindHasABoundedQueueAndTheFileSaysWhatItLeftOut) {
  // A model at half of real time: each piece of 4096 codes (a frame, 0.2 s at 20 kHz)
  // costs 0.4 s of the board's clock. Its queue is full after 6 s, and it reaches the
  // first stretch that found no room after 12.
  constexpr double kRate = 20'480;
  constexpr int64_t kPieceCost = 400'000'000;
  constexpr uint32_t kFrame = 4096;
  SimClock clock;
  board::Config config;
  config.boards[0] = board::BoardSpec{0x8068, "Sim", std::nullopt};
  config.fifoSamples = 3000;
  config.capturePath = capture_;
  config.analogCapturePath = analog_;
  config.analog.oversample = 2;
  config.printStats = true;
  config.beforeEachAnalogPiece = [&] { clock.SleepUntil(clock.Now() + kPieceCost); };
  const auto room = static_cast<uint64_t>(kRate * board::kAnalogBehindSeconds);
  uint64_t played = 0, notModelled = 0, mostBehind = 0;
  testing::internal::CaptureStderr();
  {
    board::Board board(config, clock);
    double rate = kRate;
    ASSERT_EQ(board.OutputOpen(0, &rate), QUORVEL_OK);
    for (int f = 0; f < 100; ++f) {
      std::vector<uint16_t> frame(kFrame);
      for (uint32_t n = 0; n < kFrame; ++n) frame[n] = static_cast<uint16_t>((f * kFrame + n) * 2654435761u >> 16);
      ASSERT_EQ(board.OutputFrameRaw(0, kFrame, frame.data()), QUORVEL_OK);
      mostBehind = std::max(mostBehind, board.AnalogBehind());
    }
    const int64_t closing = clock.Now();
    ASSERT_EQ(board.OutputClose(0, QUORVEL_CLOSE_ALL), QUORVEL_OK);
    EXPECT_LE(clock.Now() - closing, int64_t{1'000'000'000} * kFrame / static_cast<int64_t>(kRate)) << "within one frame's play time";
    EXPECT_EQ(board.AnalogBehind(), 0u);
    const board::Board::StreamStats &stats = board.Stats();
    EXPECT_EQ(stats.underruns, 0u);
    played = stats.samples - stats.samplesDiscarded;
    notModelled = board.AnalogNotModelled();
    clock.SleepUntil(clock.Now() + kPieceCost);  // the piece under way at the close ends
    board.Shutdown();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_LE(mostBehind, room);
  EXPECT_GE(mostBehind, room - kFrame) << "the queue filled";
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;  // the drop, said once; the stream's line
  EXPECT_NE(said.find("analog model is 3 s behind"), std::string::npos) << said;
  EXPECT_NE(said.find("; analog: " + std::to_string(notModelled) + " codes not modelled"), std::string::npos) << said;

  // Every code played is modelled in the file at its own place, NaN where there was no
  // room for it, or past the file's end where the close left it.
  const std::vector<short> codes = ReadAll<short>(capture_);
  const std::vector<float> analog = ReadAll<float>(analog_);
  ASSERT_EQ(codes.size(), played);
  ASSERT_EQ(analog.size() % 2, 0u);
  ASSERT_LT(analog.size() / 2, played) << "the close left the model's backlog";
  uint64_t gaps = 0;
  for (std::size_t k = 0; k < analog.size(); k += 2) {
    if (std::isnan(analog[k])) {
      ++gaps;
      EXPECT_TRUE(std::isnan(analog[k + 1])) << k;
    } else {
      ASSERT_NEAR(analog[k], codes[k / 2] / 32768.0, 1e-6) << "output " << k << ": the code's own value at its instant";
    }
  }
  EXPECT_GT(gaps, 0u);
  EXPECT_FALSE(std::isnan(analog.back())) << "the file ends with what was modelled";
  EXPECT_EQ(notModelled, gaps + (played - analog.size() / 2));
}

} // namespace
