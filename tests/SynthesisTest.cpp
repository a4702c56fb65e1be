#include <gtest/gtest.h>
#include <quadmath.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "Synthesis.h"
#include "SynthesisDetail.h"

namespace {

// An independent evaluation of the chirp in 113-bit quad precision: the 80-bit steps
// are emulated by rounding to a 64-bit significand, and sin and cos are quad-precise.
using Quad = __float128;

Quad To80(Quad x) {
  if (x == 0) return x;
  int e;
  frexpq(x, &e);
  return ldexpq(rintq(ldexpq(x, 64 - e)), e - 64);
}

const Quad kTwoPi80 = To80(2 * strtoflt128("3.14159265358979323846264338327950288", nullptr));

struct QuadChirp {
  std::vector<uint16_t> codes;
  std::vector<bool> nearTie;  // the exact value lies so close to .5 that 80 bits may round either way
};

QuadChirp EvaluateInQuad(double startHz, double endHz, double clockHz) {
  const auto n = static_cast<uint32_t>(rintq(To80(Quad(0.25) * clockHz)));
  const double base = static_cast<double>(To80(To80(kTwoPi80 * startHz) / clockHz));
  const double sweep = static_cast<double>(To80(To80(To80(Quad(endHz) - startHz) * kTwoPi80) / clockHz));
  QuadChirp out{std::vector<uint16_t>(n), std::vector<bool>(n)};
  double phase = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(To80(Quad(i) / n));
    const double inc = static_cast<double>(To80(To80(Quad(t) * sweep) + base));
    phase = static_cast<double>(To80(Quad(phase) + inc));
    const Quad value = 32767 + 32767 * sinq(phase) * (1 - cosq(To80(kTwoPi80 * t))) / 2;
    out.codes[i] = static_cast<uint16_t>(rintq(value));
    out.nearTie[i] = fabsq(value - floorq(value) - Quad(0.5)) < Quad(1e-9);
  }
  return out;
}

TEST(NoteFrequency, IsTheNearestDoubleToTheSemitoneScaleAtEveryPosition) {
  for (int n = 0; n <= 120; ++n) {
    const double nearest = static_cast<double>(Quad(27.5) * exp2q(Quad(n) / 12));
    EXPECT_EQ(NoteFrequency(n), nearest) << "position " << n;
  }
}

TEST(NoteFrequency, TellingValues) {
  struct Row { int position; double hz; };
  for (const Row &row : {Row{0, 27.5}, Row{1, 29.13523509488062}, Row{12, 55}, Row{36, 220}, Row{48, 440},
                         Row{60, 880}, Row{120, 28160}})
    EXPECT_EQ(NoteFrequency(row.position), row.hz) << "position " << row.position;
}

TEST(GenerateChirp, WorkedValuesOfTheDefaults) {
  TARBWave wave;
  GenerateChirp(wave, 880, 220, 44100);
  ASSERT_EQ(wave.Length(), 11025u);
  EXPECT_EQ(wave[0], 32767);
  EXPECT_EQ(wave[1], 32767);
  EXPECT_EQ(wave[100], 32768);
  EXPECT_EQ(wave[11024], 32767);
  const auto [low, high] = std::minmax_element(wave.Data(), wave.Data() + wave.Length());
  EXPECT_EQ(*low, 12);
  EXPECT_EQ(*high, 65530);
}

TEST(GenerateChirp, SampleCountIsAQuarterOfTheRateRoundedHalfToEven) {
  struct Row { double clockHz; std::size_t count; };
  for (const Row &row : {Row{10, 2}, Row{14, 4}, Row{18, 4}, Row{44100, 11025}, Row{4410000, 1102500},
                         Row{2, 0}, Row{1e-300, 0}, Row{6, 2}}) {
    TARBWave wave;
    GenerateChirp(wave, 880, 220, row.clockHz);
    EXPECT_EQ(wave.Length(), row.count) << row.clockHz << " Hz";
  }
}

TEST(GenerateChirp, ArithmeticFaultsAreClearErrorsAndLeaveTheWaveAlone) {
  struct Row { double startHz, endHz, clockHz; const char *says; };
  const double inf = INFINITY, nan = NAN;
  for (const Row &row : {Row{880, 220, 0, "division by zero"}, Row{880, 220, -0.0, "division by zero"},
                         Row{880, 220, -44100, "invalid operation"}, Row{nan, 220, 44100, "invalid operation"},
                         Row{880, inf, 44100, "invalid operation"}, Row{880, 220, inf, "invalid operation"},
                         Row{1e308, 220, 1e-3, "overflow"}, Row{-1e308, 1e308, 1, "overflow"},
                         Row{1.7e308, 1.7e308, 44100, "overflow"}, Row{880, 220, 2e10, "more samples"}}) {
    TARBWave wave;
    GenerateChirp(wave, 880, 220, 44100);
    const uint16_t *before = wave.Data();
    try {
      GenerateChirp(wave, row.startHz, row.endHz, row.clockHz);
      ADD_FAILURE() << "no error for " << row.startHz << ", " << row.endHz << ", " << row.clockHz;
    } catch (const ChirpError &e) {
      EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos) << e.what();
    }
    EXPECT_EQ(wave.Data(), before);
    EXPECT_EQ(wave.Length(), 11025u);
  }
}

TEST(GenerateChirp, AgreesWithAnIndependentQuadPrecisionEvaluation) {
  struct Row { double startHz, endHz, clockHz; };
  for (const Row &row : {Row{880, 220, 44100}, Row{220, 880, 44100}, Row{440, 440, 44100},
                         Row{28160, 27.5, 44100}, Row{27.5, 28160, 1000000}, Row{NoteFrequency(7), NoteFrequency(113), 96000},
                         Row{1000, 1000, 10}, Row{-300, 5000, 48000}}) {
    TARBWave wave;
    GenerateChirp(wave, row.startHz, row.endHz, row.clockHz);
    const QuadChirp quad = EvaluateInQuad(row.startHz, row.endHz, row.clockHz);
    ASSERT_EQ(wave.Length(), quad.codes.size());
    std::size_t differing = 0, nearTies = 0;
    for (std::size_t i = 0; i < quad.codes.size(); ++i) {
      nearTies += quad.nearTie[i];
      differing += !quad.nearTie[i] && wave[i] != quad.codes[i];
    }
    EXPECT_EQ(differing, 0u) << row.startHz << " -> " << row.endHz << " at " << row.clockHz;
    EXPECT_LE(nearTies, 2u);
  }
}

TEST(TARBWave, CopiesShareOneBufferThatTheLastHolderFrees) {
  TARBWave wave;
  GenerateChirp(wave, 880, 220, 44100);
  {
    TARBWave copy = wave;
    EXPECT_EQ(copy.Data(), wave.Data());
    EXPECT_EQ(wave.Holders(), 2);
  }
  EXPECT_EQ(wave.Holders(), 1);
}

} // namespace

namespace {

// The fast chirp against the plain 80-bit evaluation, code for code, on every
// instruction set this processor runs.
class FastChirp : public ::testing::TestWithParam<synthesis::InstructionSet> {
protected:
  void SetUp() override { synthesis::UseInstructionSet(GetParam()); }
  void TearDown() override { synthesis::UseInstructionSet(vectors::Available().back()); }

  static void ExpectSameCodes(double startHz, double endHz, double clockHz) {
    TARBWave fast, plain;
    GenerateChirp(fast, startHz, endHz, clockHz);
    GenerateChirpReference(plain, startHz, endHz, clockHz);
    ASSERT_EQ(fast.Length(), plain.Length());
    const auto [fastAt, plainAt] = std::mismatch(fast.Data(), fast.Data() + fast.Length(), plain.Data());
    EXPECT_EQ(fastAt, fast.Data() + fast.Length())
        << startHz << " -> " << endHz << " Hz at " << clockHz << " Hz: sample " << (fastAt - fast.Data())
        << " is " << *fastAt << ", not " << *plainAt;
  }

  // Each running phase of the fast path, bit for bit against the 80-bit steps.
  static void ExpectSamePhases(double startHz, double endHz, double clockHz) {
    const synthesis::ChirpPlan plan = synthesis::PlanChirp(startHz, endHz, clockHz);
    const std::vector<double> fast = synthesis::FastChirpPhases(startHz, endHz, clockHz);
    ASSERT_EQ(fast.size(), plan.count);
    double phase = 0;
    std::size_t differing = 0;
    for (uint32_t i = 0; i < plan.count; ++i) {
      const double t = synthesis::SampleTime(i, plan.count);
      phase = synthesis::Advance(phase, synthesis::Increment(t, plan.sweepStep, plan.baseStep));
      differing += fast[i] != phase;
    }
    EXPECT_EQ(differing, 0u) << startHz << " -> " << endHz << " at " << clockHz;
  }
};

TEST_P(FastChirp, EverySliderPairAt44100Hz) {
  for (int start = 0; start <= 120; ++start)
    for (int end : {0, 36, 60, 120, start})
      ExpectSameCodes(NoteFrequency(start), NoteFrequency(end), 44100);
}

TEST_P(FastChirp, HighRatesAndOddSettings) {
  struct Row { double startHz, endHz, clockHz; };
  for (const Row &row : {Row{880, 220, 4410000}, Row{27.5, 28160, 4410000}, Row{28160, 28160, 1000000},
                         Row{NoteFrequency(5), NoteFrequency(97), 1000000}, Row{28160, 27.5, 44100},
                         Row{30000, 1e5, 48000}, Row{-440, 440, 44100}, Row{0, 0, 44100}, Row{1e-300, 1e-300, 8000},
                         Row{880, 220, 10}, Row{880, 220, 14}, Row{880, 220, 18}, Row{880, 220, 2}, Row{880, 220, 4},
                         Row{880, 220, 6},
                         Row{880, 220, 0.5}, Row{2e5, 3e5, 44100}, Row{1e9, 1e9, 44100}})
    ExpectSameCodes(row.startHz, row.endHz, row.clockHz);
}

TEST_P(FastChirp, FailsAsThePlainEvaluationDoes) {
  for (double clockHz : {0.0, -1.0, static_cast<double>(NAN)}) {
    std::string fastError, plainError;
    TARBWave wave;
    try { GenerateChirp(wave, 880, 220, clockHz); } catch (const ChirpError &e) { fastError = e.what(); }
    try { GenerateChirpReference(wave, 880, 220, clockHz); } catch (const ChirpError &e) { plainError = e.what(); }
    EXPECT_FALSE(fastError.empty());
    EXPECT_EQ(fastError, plainError);
  }
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, FastChirp, ::testing::ValuesIn(vectors::Available()),
                         [](const auto &info) { return std::string(vectors::Name(info.param)); });

} // namespace

namespace {

// Each running phase of the fast path, bit for bit against the 80-bit steps. Rounding
// through 80 bits differs from rounding straight to a double in a few samples of every
// long chirp, and a step lies near halfway between two units in the phase's last place
// in about one sample of two thousand; these are the samples the fast path must catch.
TEST_P(FastChirp, RunsTheSamePhasesAsThe80BitSteps) {
  struct Row { double startHz, endHz, clockHz; };
  for (const Row &row : {Row{880, 220, 4410000}, Row{27.5, 28160, 4410000}, Row{NoteFrequency(3), NoteFrequency(77), 1000000},
                         Row{28160, 27.5, 44100}, Row{-440, 440, 96000},
                         // rising and falling back to 0: the phase crosses every binary exponent twice
                         Row{3000, -3000, 96000}})
    ExpectSamePhases(row.startHz, row.endHz, row.clockHz);
}

// Settings nobody chose: frequencies anywhere in the sliders' range and beyond, either
// way, at rates from 8 kHz to 400 kHz; every code and every phase.
TEST_P(FastChirp, AgreesOnSettingsDrawnAtRandom) {
  std::mt19937_64 random(20261214);
  std::uniform_real_distribution<double> hz(-30000, 60000), rate(8000, 400000);
  for (int k = 0; k < 12; ++k) {
    const double startHz = hz(random), endHz = hz(random), clockHz = std::round(rate(random) * 7) / 7;
    ExpectSameCodes(startHz, endHz, clockHz);
    ExpectSamePhases(startHz, endHz, clockHz);
  }
}

} // namespace
