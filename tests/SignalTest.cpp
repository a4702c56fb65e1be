// frelisk-play's test signals at the board's top rate: the tones, sweeps and square code
// for code against their definitions worked out here in long double, and the noise by
// what holds of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "Generator.h"

namespace {

constexpr long double kTwoPi = 2 * std::numbers::pi_v<long double>;
constexpr double kRate = 4410000;

using Kind = play::Signal::Kind;

uint16_t Code(long double x) { return static_cast<uint16_t>(std::clamp(std::nearbyint(x), -32768.0L, 32767.0L) + 32768); }

long double Amplitude(double levelDbfs) { return 32768.0L * std::pow(10.0L, static_cast<long double>(levelDbfs) / 20); }

// The level in dBFS whose amplitude is a codes.
double LevelOf(long double amplitude) { return static_cast<double>(20 * std::log10(amplitude / 32768)); }

std::unique_ptr<play::Source> Make(const play::Signal &signal, double seconds, bool coherent = false, bool dither = false, uint64_t seed = 1) {
  const play::SignalPlan plan = play::PlanSignal(signal, kRate, seconds, std::nullopt, coherent);
  return play::SignalSource(signal, plan, kRate, dither, seed);
}

// A whole pass, read in pieces of these sizes in turn.
std::vector<uint16_t> ReadAll(play::Source &source, const std::vector<std::size_t> &pieces = {65536}) {
  std::vector<uint16_t> codes(static_cast<std::size_t>(source.Length()));
  std::size_t at = 0;
  for (std::size_t i = 0; at < codes.size(); ++i) {
    const std::size_t got = source.Read(codes.data() + at, std::min(pieces[i % pieces.size()], codes.size() - at));
    if (got == 0) break;
    at += got;
  }
  codes.resize(at);
  return codes;
}

long double Turns(long double hz, int64_t n) { return std::fmod(hz * n / kRate, 1.0L); }

struct Tone {
  const char *what;
  play::Signal signal;
  std::function<long double(int64_t n)> value;  // the definition, before rounding
  bool coherent = false;
};

// Every 101st sample of a second (the first 2^14 all), against the definition: the
// turns of a tone f n / rate less whole turns (coherent: c n / N exactly), a sweep's the
// integral of its frequency; A sin(2 pi turns) rounded half to even.
TEST(TestSignals, EachToneAtTheTopRateIsItsDefinitionCodeForCode) {
  constexpr double kSeconds = 1;
  const long double samples = kSeconds * kRate;
  const long double a = Amplitude(-1), loud = Amplitude(-0.1);
  // A sine of a twelfth of the rate whose amplitude is 2e-7 codes above an odd number:
  // a third of its samples lie that near a tie, and must round away from it as the exact
  // value does.
  const long double nearTie = 32767 + 2e-7L;
  const long double twelfth = kRate / 12;
  const std::vector<Tone> tones = {
      {"sine 1234.5678 Hz", {Kind::kSine, 1234.5678, 0, 1, false, false, 0, -1}, [&](int64_t n) { return a * std::sin(kTwoPi * Turns(1234.5678L, n)); }},
      {"sine 2.2 MHz", {Kind::kSine, 2.2e6, 0, 1, false, false, 0, -0.1}, [&](int64_t n) { return loud * std::sin(kTwoPi * Turns(2.2e6L, n)); }},
      {"sine near ties", {Kind::kSine, static_cast<double>(twelfth), 0, 1, false, false, 0, LevelOf(nearTie)},
       [&](int64_t n) { return Amplitude(LevelOf(nearTie)) * std::sin(kTwoPi * Turns(twelfth, n)); }},
      {"two tones 60 Hz and 7 kHz, 4:1", {Kind::kTwoTone, 60, 7000, 4, false, false, 0, -1},
       [&](int64_t n) { return a * (4 * std::sin(kTwoPi * Turns(60, n)) + std::sin(kTwoPi * Turns(7000, n))) / 5; }},
      {"linear sweep 20 Hz to 2 MHz", {Kind::kSweep, 20, 2e6, 1, false, false, 0, -1},
       [&](int64_t n) {
         const long double t = n / static_cast<long double>(kRate), T = samples / kRate;
         return a * std::sin(kTwoPi * std::fmod(20 * t + (2e6L - 20) * t * t / (2 * T), 1.0L));
       }},
      {"exponential sweep 20 Hz to 2 MHz", {Kind::kSweep, 20, 2e6, 1, true, false, 0, -1},
       [&](int64_t n) {
         const long double t = n / static_cast<long double>(kRate), T = samples / kRate, k = std::log(2e6L / 20);
         return a * std::sin(kTwoPi * std::fmod(20 * T / k * std::expm1(k * t / T), 1.0L));
       }},
      {"square 1 kHz", {Kind::kSquare, 1000, 0, 1, false, false, 0, -1},
       [&](int64_t n) { return std::fmod(1000 * (n / static_cast<long double>(kRate)), 1.0L) < 0.5L ? a : -a; }},
      // Its edges fall on samples, and its amplitude 1e-7 above a tie.
      {"square of an eighth of the rate", {Kind::kSquare, kRate / 8, 0, 1, false, false, 0, LevelOf(30000.5000001L)},
       [&](int64_t n) {
         const long double amplitude = Amplitude(LevelOf(30000.5000001L));
         return std::fmod(static_cast<long double>(kRate / 8) * (n / static_cast<long double>(kRate)), 1.0L) < 0.5L ? amplitude : -amplitude;
       }},
      {"coherent sine", {Kind::kSine, 997, 0, 1, false, false, 0, -0.5}, nullptr, true},
      {"dc", {Kind::kDc, 0, 0, 1, false, false, 40000, -1}, [](int64_t) { return 40000.0L - 32768; }},
  };
  for (const Tone &tone : tones) {
    const auto source = Make(tone.signal, kSeconds, tone.coherent);
    const std::vector<uint16_t> codes = ReadAll(*source, {4097, 1, 65536, 1000});
    ASSERT_EQ(codes.size(), static_cast<std::size_t>(source->Length())) << tone.what;
    std::function<long double(int64_t)> value = tone.value;
    if (tone.coherent) {
      const play::SignalPlan plan = play::PlanSignal(tone.signal, kRate, kSeconds, std::nullopt, true);
      value = [&, plan](int64_t n) {
        return Amplitude(-0.5) * std::sin(kTwoPi * static_cast<long double>(plan.cycles * (n % plan.samples) % plan.samples) / plan.samples);
      };
    }
    std::size_t differ = 0, first = codes.size();
    for (std::size_t n = 0; n < codes.size(); n += n < 16384 ? 1 : 101)
      if (codes[n] != Code(value(static_cast<int64_t>(n)))) {
        ++differ;
        first = std::min(first, n);
      }
    EXPECT_EQ(differ, 0u) << tone.what << ": codes not the definition's, the first at sample " << first;
  }
}

// Every signal, dithered or not, gives the same codes whatever the pieces it is read in,
// and again after a rewind where it has no noise.
TEST(TestSignals, PiecesOfAnyLengthGiveTheSameCodes) {
  const std::vector<play::Signal> signals = {{Kind::kSine, 1000}, {Kind::kSweep, 100, 1e6, 1, true}, {Kind::kSquare, 3000},
                                             {Kind::kNoise}, {Kind::kNoise, 0, 0, 1, false, true}};
  for (const play::Signal &signal : signals)
    for (const bool dither : {false, true}) {
      const std::vector<uint16_t> whole = ReadAll(*Make(signal, 0.05, false, dither));
      EXPECT_EQ(ReadAll(*Make(signal, 0.05, false, dither), {1, 7, 1023, 1025, 3, 65537}), whole)
          << static_cast<int>(signal.kind) << (dither ? " dithered" : "");
      const auto again = Make(signal, 0.05, false, dither);
      ReadAll(*again);
      ASSERT_TRUE(again->Rewind());
      const bool noisy = dither || signal.kind == Kind::kNoise;
      EXPECT_EQ(ReadAll(*again) == whole, !noisy) << static_cast<int>(signal.kind) << ": another pass, other noise only";
    }
}

struct Moments {
  double mean = 0, rms = 0, skewness = 0, kurtosis = 0;
};

Moments MomentsOf(const std::vector<uint16_t> &codes) {
  long double sum = 0;
  for (const uint16_t c : codes) sum += c;
  const long double mean = sum / codes.size();
  long double m2 = 0, m3 = 0, m4 = 0;
  for (const uint16_t c : codes) {
    const long double d = c - mean;
    m2 += d * d;
    m3 += d * d * d;
    m4 += d * d * d * d;
  }
  m2 /= codes.size();
  m3 /= codes.size();
  m4 /= codes.size();
  return {static_cast<double>(mean - 32768), static_cast<double>(std::sqrt(m2)), static_cast<double>(m3 / std::pow(m2, 1.5L)),
          static_cast<double>(m4 / (m2 * m2))};
}

// Half the mean square difference of neighbouring means of `span` samples: for white
// noise it falls as 1 / span, for pink noise (equal power in every octave) it stays flat.
double SpreadOfMeans(const std::vector<uint16_t> &codes, std::size_t span) {
  std::vector<double> means;
  for (std::size_t at = 0; at + span <= codes.size(); at += span) {
    double sum = 0;
    for (std::size_t i = at; i < at + span; ++i) sum += codes[i];
    means.push_back(sum / static_cast<double>(span));
  }
  double squares = 0;
  for (std::size_t i = 1; i < means.size(); ++i) squares += (means[i] - means[i - 1]) * (means[i] - means[i - 1]);
  return squares / static_cast<double>(means.size() - 1) / 2;
}

// Noise at -20 dBFS rms (2317 codes): white Gaussian (its skewness 0, its kurtosis 3, its
// neighbours uncorrelated), pink Gaussian too and flat in its spread of means from 8 to
// 4096 samples, where white noise's falls by 512.
TEST(TestSignals, NoiseIsGaussianAtItsLevelWhiteOrPink) {
  const double rms = 32768 * std::pow(10.0, -20.0 / 20) / std::sqrt(2.0);
  for (const bool pink : {false, true}) {
    const char *colour = pink ? "pink" : "white";
    const std::vector<uint16_t> codes = ReadAll(*Make({Kind::kNoise, 0, 0, 1, false, pink, 0, -20}, 4194304 / kRate));
    const Moments m = MomentsOf(codes);
    EXPECT_NEAR(20 * std::log10(m.rms / rms), 0, pink ? 0.3 : 0.01) << colour;
    EXPECT_NEAR(m.mean, 0, pink ? 0.1 * rms : 0.005 * rms) << colour;
    EXPECT_NEAR(m.skewness, 0, pink ? 0.05 : 0.01) << colour;
    EXPECT_NEAR(m.kurtosis, 3, pink ? 0.1 : 0.02) << colour;
    const double spread8 = SpreadOfMeans(codes, 8), spread4096 = SpreadOfMeans(codes, 4096);
    if (pink) {
      EXPECT_NEAR(spread4096 / spread8, 1, 0.3) << "pink: as much power in every octave";
    } else {
      EXPECT_NEAR(spread8 / (rms * rms / 8), 1, 0.01) << "white: neighbours uncorrelated";
      EXPECT_NEAR(spread4096 * 4096 / (rms * rms), 1, 0.2) << "white: its means' spread falls as 1 / span";
    }
  }
}

} // namespace
