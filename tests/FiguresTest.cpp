// The spectrum engine's figures on signals of known content, each against the standard's
// definition worked out here: from the signal's own parts (the tone put in, the error
// the rounding left), or analytically.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Figures.h"
#include "Spectrum.h"

namespace {

using namespace dsp;

constexpr double kFullScale = 32768;  // a 16-bit sample's full-scale amplitude

// A record: the samples as fractions of full scale, and the tone meant to be in it.
struct Record {
  double rate = 44100;
  std::vector<float> samples;
  std::vector<double> exact;  // the fundamental alone, before anything was added or rounded
};

double Level(double dbfs) { return std::pow(10, dbfs / 20); }
double Power(double dbfs) { return std::pow(10, dbfs / 10); }

struct Part {
  double hz, dbfs;  // a sine's frequency and level
};

enum class Rounding { kNone, k16Bit, k16BitTpdf };

// A tone and other sines (harmonics, spurs), an offset in codes and white noise of an rms
// level, rounded as a 16-bit converter would, or left exact.
Record Make(double rate, int64_t n, Part tone, std::vector<Part> others = {}, Rounding rounding = Rounding::k16Bit, double offsetCodes = 0,
            double noiseRms = 0, unsigned seed = 11) {
  Record r;
  r.rate = rate;
  std::mt19937_64 random(seed);
  std::normal_distribution<double> gauss(0, noiseRms);
  std::uniform_real_distribution<double> uniform(-0.5, 0.5);
  for (int64_t j = 0; j < n; ++j) {
    const long double t = static_cast<long double>(j) / rate;
    const double fundamental = Level(tone.dbfs) * static_cast<double>(std::sin(2 * M_PIl * tone.hz * t + 0.3L));
    double v = fundamental + offsetCodes / kFullScale + (noiseRms > 0 ? gauss(random) : 0);
    for (const Part &p : others) v += Level(p.dbfs) * static_cast<double>(std::sin(2 * M_PIl * p.hz * t + 1.1L));
    if (rounding != Rounding::kNone) {
      const double dither = rounding == Rounding::k16BitTpdf ? uniform(random) + uniform(random) : 0;
      v = std::clamp(std::nearbyint(v * kFullScale + dither), -kFullScale, kFullScale - 1) / kFullScale;
    }
    r.samples.push_back(static_cast<float>(v));
    r.exact.push_back(fundamental);
  }
  return r;
}

SpanFigures Measure(const Record &r, SpectrumSettings settings = {}) {
  double sum = 0;
  for (const float v : r.samples) sum += v;
  const SampleReader read = [&r](int64_t first, int n, double *out) {
    for (int i = 0; i < n; ++i) out[i] = r.samples[static_cast<std::size_t>(first + i)];
  };
  const auto n = static_cast<int64_t>(r.samples.size());
  return MeasureSpan(read, 0, n, r.rate, sum / static_cast<double>(n), settings, 16);
}

// SINAD by its definition: the fundamental's power over that of everything else in the
// record (the sample minus the fundamental put in, its offset taken out).
double TrueSinad(const Record &r, double offsetCodes = 0) {
  double signal = 0, rest = 0;
  for (std::size_t j = 0; j < r.samples.size(); ++j) {
    signal += r.exact[j] * r.exact[j];
    const double e = r.samples[j] - offsetCodes / kFullScale - r.exact[j];
    rest += e * e;
  }
  return 10 * std::log10(signal / rest);
}

// A whole, prime number of cycles in 2^16 samples: a coherent record.
constexpr int64_t kCoherentLength = 1 << 16;
constexpr double kPrimeCycles = 2039;
double CoherentHz(double rate) { return kPrimeCycles * rate / kCoherentLength; }

TEST(Figures, AnIdealQuantisersSineReadsItsSinadAndSixteenBitsAtAnyLevel) {
  struct Case { double dbfs; Rounding rounding; double sinadDrop; };
  const std::vector<Case> cases = {
      {-0.5, Rounding::k16Bit, 0}, {-6.02, Rounding::k16Bit, 0}, {-20, Rounding::k16Bit, 0},
      {-0.5, Rounding::k16BitTpdf, 4.77},  // the noise triples: 1/12 LSB^2 and the dither's 1/6
  };
  for (const Case &c : cases) {
    const std::string what = std::to_string(c.dbfs) + (c.sinadDrop > 0 ? " dBFS, dithered" : " dBFS");
    const Record coherent = Make(44100, kCoherentLength, {CoherentHz(44100), c.dbfs}, {}, c.rounding);
    const Figures f = Measure(coherent).figures;
    ASSERT_EQ(f.verdict, Verdict::kTone) << what;
    const double ideal = 6.02 * 16 + 1.76 + c.dbfs - c.sinadDrop;
    EXPECT_NEAR(f.sinadDb, ideal, c.sinadDrop > 0 ? 0.3 : 0.2) << what;
    EXPECT_NEAR(f.sinadDb, TrueSinad(coherent), 0.1) << what;
    EXPECT_NEAR(f.fitSinadDb, f.sinadDb, 0.2) << what << ": the fit in time agrees";
    EXPECT_NEAR(f.dbfs, c.dbfs, 0.01) << what;
    if (c.sinadDrop == 0) {
      EXPECT_NEAR(f.enob, 16, 0.05) << what;
    }
    // The same tone between bins, with the default window: as good as coherent.
    const Record between = Make(44100, kCoherentLength, {CoherentHz(44100) + 1.37, c.dbfs}, {}, c.rounding);
    EXPECT_NEAR(Measure(between).figures.sinadDb, f.sinadDb, 0.5) << what << ", between bins";
  }
}

// Records the figures once read wrong: each reads its tone (or says where it is), and its
// SINAD is that of its definition, within tolerance dB; the sine fit's too where the band is whole.
TEST(Figures, EveryRecordReadsItsOwnTone) {
  struct Case {
    const char *what;
    Record record;
    SpectrumSettings settings;
    Verdict verdict;
    double hz, dbfs, tolerance;
  };
  const auto windowed = [](Window w) { SpectrumSettings s; s.window = w; return s; };
  const auto banded = [](double low, double high) { SpectrumSettings s; s.bandLow = low; s.bandHigh = high; return s; };
  const double coherent = CoherentHz(44100), prime = 7 * 44100 / 65536.0;  // 7 cycles: 4.71 Hz
  std::vector<Case> cases;
  // Undithered and coherent, its rounding repeats with the tone: taken whole, through any window.
  for (const Window w : {Window::kRectangular, Window::kHann, Window::kFlatTop, Window::kBlackmanHarris})
    cases.push_back({Name(w), Make(44100, kCoherentLength, {coherent, -1}), windowed(w), Verdict::kTone, coherent, -1, 0.1});
  cases.push_back({"-100 dBFS, dithered", Make(44100, 44100, {997, -100}, {}, Rounding::k16BitTpdf), {}, Verdict::kTone, 997, -100, 0.3});
  cases.push_back({"5 Hz", Make(44100, 44100, {5, -6}), {}, Verdict::kTone, 5, -6, 0.3});
  cases.push_back({"4.71 Hz, coherent", Make(44100, kCoherentLength, {prime, -6}), {}, Verdict::kTone, prime, -6, 0.1});
  cases.push_back({"19.5 Hz, the audio band", Make(44100, 44100, {19.5, -5}), banded(20, 20000), Verdict::kOutsideBand, 19.5, -5, 0});
  cases.push_back({"1 kHz, its harmonics in the band", Make(44100, 44100, {1000.3, -3}, {{2000.6, -60}, {3000.9, -70}}), banded(1500, 20000),
                   Verdict::kOutsideBand, 1000.3, -3, 0});
  // Noise that lies near the tone alone (40 sines to 10 kHz at 96 kHz, the rest of the
  // band quiet but for the float's rounding): the skirt stops where the noise hides the
  // leakage, not where the quiet bins would.
  std::vector<Part> near;
  for (int i = 0; i < 40; ++i) near.push_back({1500 + 8500 * std::fmod(i * 0.618034, 1.0), -98});
  const Record colouredNoise = Make(96000, 1 << 15, {997.3, -1}, near, Rounding::kNone);
  for (const Window w : {Window::kHann, Window::kBlackmanHarris})
    cases.push_back({"noise to 10 kHz", colouredNoise, windowed(w), Verdict::kTone, 997.3, -1, 0.3});
  SpectrumSettings third;
  third.toneHz = 3100;
  cases.push_back({"--tone 3100 beside a stronger 1 kHz", Make(44100, 44100, {3100, -20}, {{1000.3, -6}}, Rounding::kNone), third, Verdict::kTone, 3100, -20, 0});
  for (const Case &c : cases) {
    const SpanFigures measured = Measure(c.record, c.settings);
    const Figures &f = measured.figures;
    ASSERT_EQ(f.verdict, c.verdict) << c.what;
    EXPECT_NEAR(f.hz, c.hz, 1e-3) << c.what;
    EXPECT_NEAR(f.dbfs, c.dbfs, c.dbfs < -90 ? 0.5 : 0.01) << c.what;
    if (c.tolerance == 0) continue;
    const double truth = TrueSinad(c.record);
    EXPECT_NEAR(f.sinadDb, truth, c.tolerance) << c.what;
    EXPECT_NEAR(f.fitSinadDb, truth, c.tolerance) << c.what << ": the fit's";
    EXPECT_NEAR(f.enobSinad, (truth - 1.76) / 6.02, c.tolerance / 6) << c.what;
  }
  // Coherent spans are taken whole.
  EXPECT_EQ(Measure(cases.front().record, cases.front().settings).spectrum.settings.size, kCoherentLength);
}

// ENOB is the band's: its noise over an ideal quantiser's in the band. TPDF dither's white
// noise triples the ideal quantiser's, in any band: 16 - log2(3) / 2 bits. ENOB from SINAD
// falls with the level, 6.02 dB a bit.
TEST(Figures, EnobIsTheBandsAndEnobFromSinadFallsWithTheLevel) {
  for (const double high : {2000.0, 22050.0})
    for (const double dbfs : {-1.0, -60.0}) {
      const Record r = Make(44100, 1 << 16, {997.3, dbfs}, {}, Rounding::k16BitTpdf);
      SpectrumSettings settings;
      settings.bandHigh = high;
      const Figures f = Measure(r, settings).figures;
      const std::string what = std::to_string(high) + " Hz, " + std::to_string(dbfs) + " dBFS";
      EXPECT_NEAR(f.enob, 16 - std::log2(3.0) / 2, 0.05) << what;
      if (high > 20000) {
        EXPECT_NEAR(f.enobSinad, (TrueSinad(r) - 1.76) / 6.02, 0.02) << what;
      }
    }
}

// 1 kHz at 4.41 MHz repeats every 4410 samples, and so does its rounding: all its error
// lies on the tone's harmonics, none between them. The figures hold all the same.
TEST(Figures, RoundingThatRepeatsWithTheToneIsMeasuredToo) {
  const Record r = Make(4410000, 1 << 20, {1000, -6});
  const Figures f = Measure(r).figures;
  ASSERT_EQ(f.verdict, Verdict::kTone);
  EXPECT_NEAR(f.sinadDb, TrueSinad(r), 0.1);
  EXPECT_NEAR(f.enob, 16, 0.05);
}

TEST(Figures, HarmonicsAreMeasuredWhereTheyFoldAndMakeTheThd) {
  // 1 kHz and a bit, so that the rounding's error is not periodic with the tone.
  const double f0 = 1000.37;
  const Record r = Make(44100, 44100, {f0, -6}, {{2 * f0, -96}, {3 * f0, -86}});
  const Figures f = Measure(r).figures;
  ASSERT_EQ(f.verdict, Verdict::kTone);
  EXPECT_NEAR(f.harmonics[0].dbc, -90, 0.1);
  EXPECT_NEAR(f.harmonics[1].dbc, -80, 0.1);
  EXPECT_NEAR(f.thdDb, 10 * std::log10(Power(-90) + Power(-80)), 0.1);  // -79.59
  EXPECT_EQ(f.spurHarmonic, 3);
  EXPECT_NEAR(f.spurHz, 3 * f0, 0.5);

  // Above half the rate a harmonic folds: 1.1 kHz's 5th, 5.5 kHz, at 8 kHz lies at 2.5 kHz.
  const Record folded = Make(8000, 8000, {1100, -3}, {{5500, -73}});
  const Figures g = Measure(folded).figures;
  ASSERT_EQ(g.harmonics[3].order, 5);
  EXPECT_NEAR(g.harmonics[3].hz, 2500, 0.01);
  EXPECT_NEAR(g.harmonics[3].dbc, -70, 0.1);
  EXPECT_EQ(g.spurHarmonic, 5);
}

TEST(Figures, NoiseDensityIsTheSameThroughEveryWindowAndSize) {
  const double rms = 1e-4;  // -77 dBFS, unrounded
  // The rectangular window is for coherent records: its tone is on a bin at every size.
  for (const double hz : {997.3, 21 * 48000 / 1024.0}) {
    const Record r = Make(48000, 1 << 18, {hz, -3}, {}, Rounding::kNone, 0, rms);
    double noise = 0;  // the noise as generated, not as meant
    for (std::size_t j = 0; j < r.samples.size(); ++j) noise += std::pow(r.samples[j] - r.exact[j], 2);
    noise /= static_cast<double>(r.samples.size());
    const double density = 10 * std::log10(2 * noise / (r.rate / 2));  // of full scale's power, 1/2
    const bool coherent = hz < 990;
    for (const Window window : {Window::kRectangular, Window::kHann, Window::kFlatTop, Window::kBlackmanHarris}) {
      if ((window == Window::kRectangular) != coherent) continue;
      for (const int size : {1024, 8192, 65536}) {
        SpectrumSettings settings;
        settings.window = window;
        settings.size = size;
        const Figures f = Measure(r, settings).figures;
        const std::string what = std::string(Name(window)) + ", " + std::to_string(size);
        EXPECT_NEAR(f.noiseDbfsPerHz, density, 0.3) << what;
        EXPECT_NEAR(f.dbfs, -3, 0.1) << what << ": the tone's level";
      }
    }
  }
}

TEST(Figures, ATonesFrequencyAndLevelHoldBetweenBinsAtTheEdgesAndBesideAnOffset) {
  struct Case { const char *what; double rate; int64_t n; double hz, dbfs, offset; };
  const std::vector<Case> cases = {
      {"between bins", 44100, 44100, 1234.567, -10, 0},
      {"5 bins from 0 Hz, offset 10000 codes", 44100, 44100, 5 * 44100 / 8192.0 + 0.4, -20, 10000},
      {"1 kHz at 4.41 MHz with an offset", 4410000, 1 << 20, 1000, -20, 3000},
  };
  for (const Case &c : cases)
    for (const Window window : {Window::kRectangular, Window::kHann, Window::kFlatTop, Window::kBlackmanHarris}) {
      const std::string what = std::string(c.what) + ", " + Name(window);
      SpectrumSettings settings;
      settings.window = window;
      const SpanFigures measured = Measure(Make(c.rate, c.n, {c.hz, c.dbfs}, {}, Rounding::k16Bit, c.offset), settings);
      ASSERT_EQ(measured.figures.verdict, Verdict::kTone) << what;
      EXPECT_NEAR(measured.figures.dbfs, c.dbfs, 0.1) << what;
      EXPECT_NEAR(measured.figures.hz, c.hz, 0.01 * measured.spectrum.binHz) << what;
      EXPECT_NEAR(measured.figures.dc * kFullScale, c.offset, 0.05) << what;
    }
  // Codes alternating: a tone at exactly half the rate, its images one.
  Record alternating;
  for (int j = 0; j < 44100; ++j) alternating.samples.push_back(j % 2 == 0 ? 0.5f : -0.5f);
  const Figures f = Measure(alternating).figures;
  EXPECT_DOUBLE_EQ(f.hz, 22050);
  EXPECT_NEAR(f.dbfs, 10 * std::log10(0.5 * 0.5 / 0.5), 0.01);  // -3.01 dBFS
}

TEST(Figures, ASpurBesideTheToneIsFoundAndNamed) {
  const Record r = Make(44100, 44100, {1000, -6}, {{1060, -86}});
  const Figures f = Measure(r).figures;
  EXPECT_NEAR(f.sfdrDbc, 80, 1);
  EXPECT_NEAR(f.sfdrDbfs, 86, 1);
  EXPECT_NEAR(f.spurHz, 1060, 1);
  EXPECT_EQ(f.spurHarmonic, 0);
  // A plain tone between bins: the worst spur is the rounding's noise, far down.
  EXPECT_GT(Measure(Make(44100, 44100, {1004, -6})).figures.sfdrDbc, 110);
}

// Two tones and their products as put in: SMPTE's pair with sidebands, CCIF's with a
// difference tone and third-order products; IMD by each standard's reference.
TEST(Figures, TwoTonesReadTheirIntermodulation) {
  // SMPTE: 60 Hz and 7 kHz, 4:1; sidebands at 7 kHz +- 60 Hz, each 60 dB below the 7 kHz tone.
  const double high = -12 - 1.94;  // 4:1 at -1.94 dBFS and 12.04 dB down
  const Record smpte = Make(48000, 1 << 18, {60, -1.94}, {{7000, high}, {6940, high - 60}, {7060, high - 60}});
  const Figures f = Measure(smpte).figures;
  ASSERT_EQ(f.verdict, Verdict::kTwoTones);
  EXPECT_TRUE(f.intermodulation.smpte);
  EXPECT_NEAR(f.intermodulation.lowHz, 60, 0.1);
  EXPECT_NEAR(f.intermodulation.highDbfs, high, 0.1);
  EXPECT_NEAR(f.intermodulation.imdDb, -60 + 10 * std::log10(2.0), 0.2);  // two sidebands, rms: -56.99 dB

  // CCIF: 19 and 20 kHz; the difference tone 1 kHz and the third-order products at 18 and
  // 21 kHz, each 80 dB below the 19 kHz tone. Equal; and as a sound server's loop gives
  // them back at 48 kHz: 19 kHz a hair the stronger, 20 kHz on its fourth harmonic folded,
  // over the loop's noise (SINAD 80 dB at -10 dBFS).
  struct Pair { const char *what; double low, high, noiseRms; };
  for (const Pair &p : {Pair{"equal", -7, -7, 0}, Pair{"through a loop", -16.19, -16.2, 2.2e-5}}) {
    const double product = p.low - 80;
    const Record ccif = Make(48000, 1 << 18, {19000, p.low}, {{20000, p.high}, {1000, product}, {18000, product}, {21000, product}},
                             Rounding::k16Bit, 0, p.noiseRms);
    const Figures g = Measure(ccif).figures;
    ASSERT_EQ(g.verdict, Verdict::kTwoTones) << p.what;
    EXPECT_FALSE(g.intermodulation.smpte) << p.what;
    EXPECT_NEAR(g.intermodulation.lowDbfs, p.low, 0.02) << p.what;
    EXPECT_NEAR(g.intermodulation.highDbfs, p.high, 0.02) << p.what;
    const double sum = Level(p.low) + Level(p.high);  // the tones' amplitudes added, each product's reference
    EXPECT_NEAR(g.intermodulation.d2Db, 20 * std::log10(Level(product) / sum), 0.2) << p.what;
    EXPECT_NEAR(g.intermodulation.d3Db, 20 * std::log10(2 * Level(product) / sum), 0.2) << p.what;  // the two amplitudes added
    EXPECT_NEAR(g.intermodulation.imdDb, 20 * std::log10(std::sqrt(3.0) * Level(product) / sum), 0.2) << p.what;  // the three, rms
  }
  // Through y = x + 1e-3 x^2 + 3e-3 x^3, two tones of amplitude a each come out at a + 9/4
  // 3e-3 a^3, the difference tone at 1e-3 a^2, each third-order product at 3/4 3e-3 a^3.
  const double a = 0.45;
  Record bent;
  bent.rate = 48000;
  for (int j = 0; j < 1 << 18; ++j) {
    const double x = a * (std::sin(2 * M_PI * 19000 * j / 48000.0) + std::sin(2 * M_PI * 20000 * j / 48000.0 + 0.4));
    bent.samples.push_back(static_cast<float>(x + 1e-3 * x * x + 3e-3 * x * x * x));
  }
  const Intermodulation im = Measure(bent).figures.intermodulation;
  const double tone = a + 9.0 / 4 * 3e-3 * a * a * a, second = 1e-3 * a * a, third = 3.0 / 4 * 3e-3 * a * a * a;
  EXPECT_NEAR(im.d2Db, 20 * std::log10(second / (2 * tone)), 0.05);
  EXPECT_NEAR(im.d3Db, 20 * std::log10(2 * third / (2 * tone)), 0.05);
  EXPECT_NEAR(im.imdDb, 10 * std::log10((second * second + 2 * third * third) / (4 * tone * tone)), 0.05);
  // A tone and its own large harmonic is one tone with distortion, not two tones: one 14 dB
  // down, and a half-wave rectified sine's second, 20 log10(4 / 3 pi) = -7.44 dBc, which
  // with the fundamental holds 99 % of the power.
  EXPECT_EQ(Measure(Make(48000, 1 << 16, {1000.3, -1}, {{2000.6, -15}})).figures.verdict, Verdict::kTone);
  Record rectified;
  rectified.rate = 48000;
  for (int j = 0; j < 1 << 16; ++j) rectified.samples.push_back(static_cast<float>(std::max(0.0, 0.9 * std::sin(2 * M_PI * 1000.3 * j / 48000.0))));
  const Figures r = Measure(rectified).figures;
  ASSERT_EQ(r.verdict, Verdict::kTone);
  EXPECT_NEAR(r.harmonics[0].dbc, 20 * std::log10(4 / (3 * M_PI)), 0.05);
}

// Products through noise: placed over the noise in a bin's equivalent noise bandwidth, they
// read as each standard defines them; near it or under it, the figure is no number but a
// bound at least the true figure, the same whatever the noise's draw.
TEST(Figures, IntermodulationUnderTheNoiseIsABoundNotANumber) {
  constexpr double kRate = 48000, kNoiseRms = 5e-5;  // white noise: about 80 dB under the tones
  SpectrumSettings settings;
  settings.size = 8192;
  // The noise in one bin: its power, twice its variance, spread evenly to half the rate.
  const double rbwHz = 2.0044 * kRate / settings.size;  // Blackman-Harris's equivalent noise bandwidth, in bins
  struct Row {
    const char *what;
    bool smpte;
    double overNoiseDb;  // each product's power over the noise in a bin's bandwidth
    std::optional<bool> clear;  // none: at the edge, either a figure or a bound
  };
  for (const Row &row : {Row{"SMPTE over the noise", true, 30, true}, Row{"SMPTE near the noise", true, 3, false},
                         Row{"SMPTE under the noise", true, -10, false}, Row{"SMPTE at the edge", true, 9, {}},
                         Row{"CCIF over the noise", false, 30, true}, Row{"CCIF near the noise", false, 3, false},
                         Row{"CCIF under the noise", false, -10, false}, Row{"CCIF at the edge", false, 9, {}}}) {
    // SMPTE: 60 Hz and 7 kHz 4:1, sidebands at 7 kHz +- 60 and 120 Hz; CCIF: 19 and 20 kHz,
    // products at 1, 18 and 21 kHz.
    const Part low = row.smpte ? Part{60, -1.94} : Part{19000, -7}, high = row.smpte ? Part{7000, -13.94} : Part{20000, -7};
    const std::vector<double> at = row.smpte ? std::vector<double>{6880, 6940, 7060, 7120} : std::vector<double>{1000, 18000, 21000};
    const double productDbfs = 10 * std::log10(2 * kNoiseRms * kNoiseRms * rbwHz / (kRate / 2)) + row.overNoiseDb;
    std::vector<Part> parts{high};
    for (const double hz : at) parts.push_back({hz, productDbfs});
    const double p = Level(productDbfs);
    const double truth = row.smpte ? 20 * std::log10(std::sqrt(4 * p * p) / Level(high.dbfs))                  // four sidebands, rms
                                   : 20 * std::log10(std::sqrt(3 * p * p) / (Level(low.dbfs) + Level(high.dbfs)));  // three, rms
    const double d2 = 20 * std::log10(p / (Level(low.dbfs) + Level(high.dbfs))), d3 = d2 + 20 * std::log10(2.0);
    std::vector<double> bounds;
    for (const unsigned seed : {1U, 2U, 3U}) {
      const std::string where = std::string(row.what) + ", seed " + std::to_string(seed);
      const Figures f = Measure(Make(kRate, 1 << 16, low, parts, Rounding::kNone, 0, kNoiseRms, seed), settings).figures;
      ASSERT_EQ(f.verdict, Verdict::kTwoTones) << where;
      const Intermodulation &im = f.intermodulation;
      EXPECT_EQ(im.smpte, row.smpte) << where;
      // A figure as measured, near its truth; or none, and a bound at least the truth.
      const auto figureOrBound = [&](const char *name, double db, double belowDb, double truthDb) {
        if (row.clear) {
          EXPECT_EQ(std::isnan(db), !*row.clear) << where << ", " << name;
        }
        if (std::isnan(db)) {
          EXPECT_GE(belowDb, truthDb) << where << ", " << name;
        } else {
          EXPECT_NEAR(db, truthDb, row.clear ? 0.2 : 0.5) << where << ", " << name;
          EXPECT_TRUE(std::isnan(belowDb)) << where << ", " << name;
        }
      };
      figureOrBound("imd", im.imdDb, im.imdBelowDb, truth);
      EXPECT_EQ(std::isnan(im.imdPercent), std::isnan(im.imdDb)) << where;
      if (!std::isnan(im.imdDb)) {
        EXPECT_NEAR(20 * std::log10(im.imdPercent / 100), im.imdDb, 1e-9) << where;
      }
      if (!row.smpte) {
        figureOrBound("d2", im.d2Db, im.d2BelowDb, d2);
        figureOrBound("d3", im.d3Db, im.d3BelowDb, d3);
      }
      if (row.clear == false) bounds.push_back(im.imdBelowDb);
    }
    if (!bounds.empty()) {
      EXPECT_LT(*std::ranges::max_element(bounds) - *std::ranges::min_element(bounds), 0.5) << row.what;
    }
  }
}

TEST(Figures, WithoutASingleToneTheFiguresSaySoInWords) {
  std::mt19937 random(5);
  std::normal_distribution<float> gauss(0, 0.1f);
  Record noise, pink, chirp, slow, creeping, constant, few;
  // Pink noise from white through three poles (-3 dB an octave from 10 Hz up): its lowest
  // bins stand far above the band's median, but above no noise beside them.
  double b0 = 0, b1 = 0, b2 = 0;
  for (int j = 0; j < 10 * 44100; ++j) {
    const double white = gauss(random);
    b0 = 0.99765 * b0 + white * 0.0990460;
    b1 = 0.96300 * b1 + white * 0.2965164;
    b2 = 0.57000 * b2 + white * 1.0526913;
    pink.samples.push_back(static_cast<float>(0.1 * (b0 + b1 + b2 + white * 0.1848)));
  }
  for (int j = 0; j < 44100; ++j) {
    noise.samples.push_back(gauss(random));
    const double t = j / 44100.0;
    chirp.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * (200 * t + 9900 * t * t))));  // 200 Hz to 20 kHz
    slow.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * (1100 * t - 50 * t * t))));    // 1100 Hz down to 1000
    creeping.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * (1000 * t + 4 * t * t))));  // 1000 Hz to 1008: 1.5 bins
    constant.samples.push_back(0.25f);
  }
  few.samples.assign(10, 0.1f);
  EXPECT_EQ(Measure(noise).figures.verdict, Verdict::kNoTone);
  EXPECT_EQ(Measure(pink).figures.verdict, Verdict::kNoTone);
  // A linear sweep is said with the band it swept, from where to where, to a bin.
  const Figures fast = Measure(chirp).figures, down = Measure(slow).figures;
  ASSERT_EQ(fast.verdict, Verdict::kSweep);
  EXPECT_NEAR(fast.sweepFromHz, 200, 44100 / 8192.0);
  EXPECT_NEAR(fast.sweepToHz, 20000, 44100 / 8192.0);
  ASSERT_EQ(down.verdict, Verdict::kSweep);
  EXPECT_NEAR(down.sweepFromHz, 1100, 44100 / 8192.0);
  EXPECT_NEAR(down.sweepToHz, 1000, 44100 / 8192.0);
  // Moving by a bin and a half, it is fitted in each half: its ends to a hundredth of a hertz.
  const Figures creeps = Measure(creeping).figures;
  ASSERT_EQ(creeps.verdict, Verdict::kSweep);
  EXPECT_NEAR(creeps.sweepFromHz, 1000, 0.01);
  EXPECT_NEAR(creeps.sweepToHz, 1008, 0.01);
  EXPECT_EQ(Measure(constant).figures.verdict, Verdict::kNoSignal);
  EXPECT_EQ(Measure(few).figures.verdict, Verdict::kTooFew);
  EXPECT_TRUE(Measure(few).spectrum.Empty());
}

// Every sample of the span is read: a burst anywhere in a long record shows.
TEST(Spectrum, EverySampleCounts) {
  const double rate = 1e6;
  for (const int64_t at : {int64_t{0}, int64_t{4'000'123}, int64_t{9'998'000}}) {
    Record r;
    r.rate = rate;
    r.samples.assign(10'000'000, 0.0f);
    for (int64_t j = at; j < at + 2000; ++j) r.samples[static_cast<std::size_t>(j)] = static_cast<float>(0.5 * std::sin(2 * M_PI * 0.1 * static_cast<double>(j)));
    SpectrumSettings settings;
    settings.size = 4096;
    const PowerSpectrum s = Measure(r, settings).spectrum;
    EXPECT_GT(s.segments, static_cast<int64_t>(10'000'000 / 4096)) << at;
    double total = 0;
    for (std::size_t k = 1; k < s.mean.size(); ++k) total += s.mean[k];
    // The burst's power, spread over the whole record: 0.25 for 2000 of 10^7 samples;
    // at the record's ends, under only the window's taper.
    const double expected = 10 * std::log10(0.5 * 0.5 * 2000 / 1e7), measured = 10 * std::log10(total / s.enbwBins);
    if (at > 0 && at + 2000 < 10'000'000) {
      EXPECT_NEAR(measured, expected, 0.5) << at;
    } else {
      EXPECT_NEAR(measured, expected, 12) << at;
    }
  }
}

} // namespace
