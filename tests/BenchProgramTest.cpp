// frelisk-bench as a user runs it, on the simulated board at machine speed: each figure
// against the value the model's own definition gives, computed here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

#include "Commands.h"
#include "TempFolder.h"

namespace {

constexpr double kRate = 48000, kLow = 20, kHigh = 20000;  // AES17's band at 48 kHz
// The ideal converter at two samples a code: what it puts out within half the rate does not
// depend on the oversampling, and its capture costs a quarter of the default's.
const std::string kCheap = "oversample=2";
const double kFullScaleLsb2 = 32768.0 * 32768.0 / 2;       // a full-scale sine's power, LSB^2

double Db(double ratio) { return 10 * std::log10(ratio); }

// IEC 61672-1's A-curve in power, 1 at 1 kHz, from its poles (annex E).
double APower(double f) {
  const auto raw = [](double hz) {
    const double f2 = hz * hz, f1 = 20.598997, f2p = 107.65265, f3 = 737.86223, f4 = 12194.217;
    return f4 * f4 * f2 * f2 / ((f2 + f1 * f1) * std::sqrt((f2 + f2p * f2p) * (f2 + f3 * f3)) * (f2 + f4 * f4));
  };
  const double g = raw(f) / raw(1000);
  return g * g;
}

// What the A-curve does to white noise over the band: its mean power gain there.
double AOnWhiteNoise() {
  constexpr int kSteps = 200000;
  double sum = 0;
  for (int i = 0; i < kSteps; ++i) sum += APower(kLow + (kHigh - kLow) * (i + 0.5) / kSteps);
  return sum / kSteps;
}

// The zero-order hold's and an n-th order Butterworth's gain at f, in dB re f = 997 Hz.
double HoldAndFilterDb(double f, int order, double cutoff) {
  const auto gain = [&](double hz) {
    const double x = std::numbers::pi * hz / kRate;
    return std::sin(x) / x / std::sqrt(1 + std::pow(hz / cutoff, 2 * order));
  };
  return 20 * std::log10(gain(f) / gain(997));
}

struct Outcome {
  int status = -1;
  std::string said;
  QJsonObject json;
};

class BenchProgram : public TempFolderTest {
protected:
  Outcome Bench(const std::string &model, const std::string &arguments) {
    Outcome run;
    const std::string out = At("out");
    std::tie(run.status, run.said) = RunCommand("QUORVEL_MONITOR=none QUORVEL_ANALOG='" + model + "' " + FRELISK_BENCH + " --quiet --out " + out + " " + arguments);
    QFile file(QString::fromStdString(out + "/results.json"));
    if (file.open(QIODevice::ReadOnly)) {
      QJsonParseError error{};
      run.json = QJsonDocument::fromJson(file.readAll(), &error).object();
      EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    }
    return run;
  }
  static QJsonObject Step(const Outcome &run, const char *name) { return run.json["steps"].toObject()[name].toObject(); }
  static double FigureOf(const Outcome &run, const char *step, const char *key) { return Step(run, step)["figures"].toObject()[key].toDouble(NAN); }
  // The point of a sweep whose first key is nearest x.
  static QJsonObject PointAt(const Outcome &run, const char *step, const char *key, double x) {
    QJsonObject best;
    for (const QJsonValue &p : Step(run, step)["points"].toArray())
      if (best.isEmpty() || std::abs(p.toObject()[key].toDouble() - x) < std::abs(best[key].toDouble() - x)) best = p.toObject();
    return best;
  }
};

// The quantiser's noise, 1/12 LSB^2, with TPDF dither's 1/6 beside it, white over 0 to
// half the rate; the band holds its share.
double InBand(double lsb2) { return lsb2 * (kHigh - kLow) / (kRate / 2); }

TEST_F(BenchProgram, TheIdealBoardsSinadAndDynamicRangeAreTheQuantisersAndTheDithers) {
  const double tone = kFullScaleLsb2 * std::pow(10, -1 / 10.0);  // -1 dBFS
  struct Row {
    const char *dither;
    double noise;  // LSB^2
  };
  for (const Row &row : {Row{"none", 1 / 12.0}, Row{"tpdf", 1 / 12.0 + 1 / 6.0}}) {
    const Outcome run = Bench(kCheap, std::string("--only thd_n_vs_level,dynamic_range --dither ") + row.dither);
    ASSERT_EQ(run.status, 0) << run.said;
    EXPECT_NEAR(PointAt(run, "thd_n_vs_level", "level", -1)["sinad"].toDouble(NAN), Db(tone / InBand(row.noise)), 0.2) << row.dither;
    if (std::string(row.dither) == "tpdf") {
      // Far below the dither's noise, measured at the frequency played: THD+N is the band's
      // noise over the tone. The tone's bin holds noise too (2^18 codes, one bin of 2^17
      // below half the rate): the tone's power reads within three of its standard
      // deviations, sqrt(2 bin/tone).
      for (const double level : {-100.0, -120.0}) {
        const double weak = kFullScaleLsb2 * std::pow(10, level / 10), bin = row.noise / (1 << 17);
        EXPECT_NEAR(PointAt(run, "thd_n_vs_level", "level", level)["thd_n"].toDouble(NAN), Db(InBand(row.noise) / weak),
                    3 * 10 / std::log(10.0) * std::sqrt(2 * bin / weak))
            << level << " dBFS";
      }
    }
    // The dynamic range's tone is dithered whatever the stimuli's dither.
    const double dithered = InBand(1 / 4.0);
    EXPECT_NEAR(FigureOf(run, "dynamic_range", "dynamic_range"), Db(kFullScaleLsb2 / dithered), 0.15);
    EXPECT_NEAR(FigureOf(run, "dynamic_range", "dynamic_range_a"), Db(kFullScaleLsb2 / (dithered * AOnWhiteNoise())), 0.15);
  }
}

TEST_F(BenchProgram, IdleNoiseIsTheModelsNoiseOverTheBandAgainstAFullScaleSine) {
  const double volts = 2000e-9 * std::sqrt(kHigh - kLow), fullScaleRms = 10 / std::sqrt(2.0);  // range 0: +-10 V
  const Outcome run = Bench("noise=2000,oversample=2", "--only idle_noise");
  ASSERT_EQ(run.status, 0) << run.said;
  EXPECT_NEAR(FigureOf(run, "idle_noise", "idle_snr"), 20 * std::log10(fullScaleRms / volts), 0.1);
  EXPECT_NEAR(FigureOf(run, "idle_noise", "idle_snr_a"), 20 * std::log10(fullScaleRms / volts) - Db(AOnWhiteNoise()), 0.1);
  EXPECT_NEAR(FigureOf(run, "idle_noise", "noise_volts"), volts, 0.01 * volts);

  const Outcome ideal = Bench(kCheap, "--only idle_noise");
  ASSERT_EQ(ideal.status, 0) << ideal.said;
  EXPECT_TRUE(Step(ideal, "idle_noise")["figures"].toObject()["idle_snr"].isNull());
  EXPECT_NE(Step(ideal, "idle_noise")["not_measured"].toObject()["idle_snr"].toString().indexOf("constant"), -1);
}

TEST_F(BenchProgram, TheFrequencyResponseIsTheHoldsAndTheFilters) {
  constexpr int kOrder = 4;
  constexpr double kCutoff = 15000;
  // Four samples a code: the filter's recursion at the capture's rate is still within 0.03 dB of Butterworth's.
  const Outcome run = Bench("hold=on,filter=4:15000,oversample=4", "--only frequency_response");
  ASSERT_EQ(run.status, 0) << run.said;
  // One point an octave (of 10^0.3) from 20 Hz to 20 kHz, each the nearest coherent
  // frequency to its own; thd_n_vs_level at the levels asked alone.
  const Outcome octaves = Bench("hold=on,filter=4:15000,oversample=4", "--only thd_n_vs_level,frequency_response --per-octave 1 --levels -1,-60");
  ASSERT_EQ(octaves.status, 0) << octaves.said;
  const QJsonArray levels = Step(octaves, "thd_n_vs_level")["points"].toArray();
  ASSERT_EQ(levels.size(), 2);
  EXPECT_EQ(levels[0].toObject()["level"].toDouble(), -60);
  EXPECT_EQ(levels[1].toObject()["level"].toDouble(), -1);
  const QJsonArray octavePoints = Step(octaves, "frequency_response")["points"].toArray();
  ASSERT_EQ(octavePoints.size(), 11);
  for (int k = 0; k < 11; ++k) {
    const double asked = 1000 * std::pow(10, (3 * k - 17) / 10.0);
    EXPECT_NEAR(octavePoints[k].toObject()["frequency"].toDouble(), asked, 0.07 * asked) << asked << " Hz";
  }
  const QJsonArray points = Step(run, "frequency_response")["points"].toArray();
  ASSERT_GE(points.size(), 30);
  QJsonArray every = points;
  for (const QJsonValue &p : octavePoints) every.append(p);
  for (const QJsonValue &p : every) {
    const double f = p.toObject()["frequency"].toDouble();
    EXPECT_NEAR(p.toObject()["gain"].toDouble(NAN), HoldAndFilterDb(f, kOrder, kCutoff), 0.05) << f << " Hz";
  }
  double below = 997, above = kRate / 2;  // -3 dB between them
  for (int i = 0; i < 60; ++i) (HoldAndFilterDb(std::sqrt(below * above), kOrder, kCutoff) < -3 ? above : below) = std::sqrt(below * above);
  EXPECT_NEAR(FigureOf(run, "frequency_response", "f_minus_3db"), below, 0.005 * below);
}

// The model's transfer curve at code c, in LSB from mid-scale, before its gain (Analog.h).
double Bow(double peak, int c) {
  const double u = (c - 32768) / 32768.0;
  return peak * (1 - u * u);
}
double SCurve(double peak, int c) {
  const double u = (c - 32768) / 32768.0;
  return peak * 3 * std::sqrt(3.0) / 2 * (u - u * u * u);
}

// The largest deviation of a curve from its least-squares line.
double BestFitLargest(const std::function<double(int)> &curve) {
  double sc = 0, sy = 0, scc = 0, scy = 0;
  constexpr double kN = 65536;
  for (int c = 0; c < 65536; ++c) sc += c, sy += curve(c), scc += double(c) * c, scy += c * curve(c);
  const double slope = (kN * scy - sc * sy) / (kN * scc - sc * sc), at0 = (sy - slope * sc) / kN;
  double largest = 0;
  for (int c = 0; c < 65536; ++c) largest = std::max(largest, std::abs(curve(c) - at0 - slope * c));
  return largest;
}

TEST_F(BenchProgram, TheStaticTransferIsTheModelsCurve) {
  struct Row {
    std::string model;
    std::function<void(const QJsonObject &)> check;
  };
  const auto near = [](const QJsonObject &f, const char *key, double expected, double tolerance) {
    EXPECT_NEAR(f[key].toDouble(NAN), expected, tolerance) << key;
  };
  const Row rows[] = {
      {"inl=bow:4,offset=3.3,gain=0.5",
       [&](const QJsonObject &f) {
         near(f, "inl_max", 4 * 1.005, 0.1);  // the gain scales the curve
         near(f, "inl_max_code", 32768, 655);  // the bow's peak is flat
         near(f, "inl_best_fit_max", -1.005 * BestFitLargest([](int c) { return Bow(4, c); }), 0.1);  // 8/3, at the ends
         // At an end, to within the float capture's resolution of the curve's slope there.
         EXPECT_LE(std::min(f["inl_best_fit_max_code"].toInt(), 65535 - f["inl_best_fit_max_code"].toInt()), 20);
         // The model applies the offset, and the bow's peak at mid-scale, times the gain.
         near(f, "offset", (3.3 + 4) * 1.005, 0.01);
         near(f, "gain_error_percent", 0.5, 0.002);  // the bow is zero at the ends
         near(f, "offset_volts", (3.3 + 4) * 1.005 * 20 / 65536, 0.01 * 20 / 65536);
       }},
      {"inl=s:3",
       [&](const QJsonObject &f) {
         EXPECT_NEAR(std::abs(f["inl_max"].toDouble(NAN)), 3, 0.1);
         // At -1/sqrt(3) of full scale or +1/sqrt(3), as its sign says.
         near(f, "inl_max_code", 32768 * (1 + std::copysign(1, f["inl_max"].toDouble()) / std::sqrt(3.0)), 1300);
         EXPECT_NEAR(std::abs(f["inl_best_fit_max"].toDouble(NAN)), BestFitLargest([](int c) { return SCurve(3, c); }), 0.1);
       }},
      {"dnl=0.3",
       [&](const QJsonObject &f) {
         near(f, "dnl_rms", 0.3 * std::sqrt(2.0), 0.05 * 0.3 * std::sqrt(2.0));
         EXPECT_FALSE(f["monotonic"].toBool(true));
       }},
      {"dnl=0.1", [&](const QJsonObject &f) { EXPECT_TRUE(f["monotonic"].toBool(false)); }},
  };
  for (const Row &row : rows) {
    const Outcome run = Bench(row.model + "," + kCheap, "--only static_linearity");
    ASSERT_EQ(run.status, 0) << row.model << run.said;
    SCOPED_TRACE(row.model);
    row.check(Step(run, "static_linearity")["figures"].toObject());
  }
  std::ifstream csv(At("out/static_linearity.csv"));
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(csv), {}, '\n'), 65537);  // a header and every code
}

// A first-order settling of each held step: a full-scale step (2^16 LSB) is within 1/2 LSB
// after tau ln(2^17), where the analyser's band is wide against 1/tau (64 samples a code)
// and that is at most two code periods. The glitch: its impulse at the major carry.
TEST_F(BenchProgram, AStepSettlesAsTheModelsTimeConstantSaysAndTheCarryGlitchesAsMuchAsItSays) {
  constexpr double kTau = 3.4e-6, kGlitch = 25;
  static_assert(kTau * 11.78 <= 2 / kRate);
  for (const char *hold : {"on", "off"}) {
    const Outcome run = Bench(std::string("settle=3.4e-6,glitch=25,oversample=64,hold=") + hold, "--only step_response");
    ASSERT_EQ(run.status, 0) << run.said;
    EXPECT_NEAR(FigureOf(run, "step_response", "glitch_impulse"), kGlitch, 0.05 * kGlitch) << hold;
    // An impulse: one lobe, the whole of it.
    EXPECT_NEAR(FigureOf(run, "step_response", "glitch_positive"), kGlitch, 0.05 * kGlitch) << hold;
    EXPECT_NEAR(FigureOf(run, "step_response", "glitch_negative"), 0, 0.01 * kGlitch) << hold;
    if (std::string(hold) == "off") continue;  // the settling is the held step's
    EXPECT_NEAR(FigureOf(run, "step_response", "settling_time"), kTau * std::log(std::ldexp(1.0, 17)), 0.05 * kTau * std::log(std::ldexp(1.0, 17)));
    EXPECT_LT(FigureOf(run, "step_response", "overshoot_percent"), 0.01);  // settling without ringing
  }
}

// Clock jitter at 4.41 MHz, over 0 to half the rate: each step's edge moved by J rms is an
// impulse of the step times the delay, white, the step of a sine of f 2 sin(pi f/rate) times
// its amplitude. Held, the tone droops by sinc(f/rate) and the two cancel: SINAD is
// -20 log10(2 pi f J) where jitter dominates. Ideally interpolated, the tone does not droop:
// -20 log10(2 pi f J sinc(f/rate)). The quantiser's and the dither's 1/4 LSB^2 beside it
// (held, through the hold's sinc^2).
TEST_F(BenchProgram, JitterLowersSinadAsTheEdgesItMovesPredict) {
  constexpr double kJitterRate = 4'410'000, kJitter = 1e-9;
  const double tone = kFullScaleLsb2 * std::pow(10, -1 / 10.0);
  const auto sinc = [](double x) { return std::sin(std::numbers::pi * x) / (std::numbers::pi * x); };
  double heldNoise = 0;  // the mean of sinc^2 over 0 to half the rate
  for (int i = 0; i < 1000; ++i) heldNoise += std::pow(sinc((i + 0.5) / 2000), 2) / 1000;
  for (const bool held : {true, false}) {
    const Outcome run = Bench(std::string("jitter=1000,oversample=2,hold=") + (held ? "on" : "off"), "--rate 4410000 --only thd_n_vs_frequency");
    ASSERT_EQ(run.status, 0) << run.said;
    const QJsonArray points = Step(run, "thd_n_vs_frequency")["points"].toArray();
    ASSERT_GE(points.size(), 40);
    EXPECT_GE(points.last().toObject()["frequency"].toDouble(), 0.45 * kJitterRate / std::pow(10, 0.1));  // the last third-octave below 0.45 rate
    for (const QJsonValue &p : points) {
      const double f = p.toObject()["frequency"].toDouble(), x = f / kJitterRate;
      if (f < 10000) continue;  // the quantiser's noise as much as the jitter's
      const double jitter = 4 * tone * std::pow(std::sin(std::numbers::pi * x) * kJitter * kJitterRate, 2);
      const double sinad = held ? Db(tone * sinc(x) * sinc(x) / (jitter + heldNoise / 4)) : Db(tone / (jitter + 1 / 4.0));
      EXPECT_NEAR(p.toObject()["sinad"].toDouble(NAN), sinad, 0.5) << f << " Hz, held " << held;
    }
  }
}

TEST_F(BenchProgram, LimitsPassAndFailWithTheFailingFigureNamed) {
  struct Row {
    const char *limits;
    int status;
    const char *said;
  };
  for (const Row &row : {Row{"# the ideal board\ndynamic_range.dynamic_range >= 90\ndynamic_range.dynamic_range_a <= 100\n", 0, ""},
                         Row{"dynamic_range.dynamic_range_a >= 100  # more than 16 bits give\n", 6, "limit failed: dynamic_range.dynamic_range_a >= 100: 96."},
                         Row{"idle_noise.idle_snr >= 80\n", 6, "idle_noise.idle_snr >= 80: not measured: the output is exactly constant"},
                         // The ideal board's products lie under its noise: a bound, which holds an upper limit above it.
                         Row{"imd.imd <= -110\n", 6, "imd.imd <= -110: at imd_standard smpte: not measured: below the noise: < -9"},
                         Row{"imd.imd <= -80\n", 0, ""}}) {
    std::ofstream(At("limits")) << row.limits;
    const Outcome run = Bench(kCheap, "--only dynamic_range,idle_noise,imd --limits " + At("limits"));
    EXPECT_EQ(run.status, row.status) << row.limits << run.said;
    EXPECT_NE(run.said.find(row.said), std::string::npos) << run.said;
    EXPECT_EQ(run.json["verdict"].toString().toStdString(), row.status == 0 ? "pass" : "fail");
  }
}

// Ctrl+C once the first step has said it is done: the sequence stops at once, and what was
// measured is written, marked incomplete.
TEST_F(BenchProgram, AStopWritesWhatWasMeasuredMarkedIncomplete) {
  const auto [status, said] = InterruptedWhenSaid("env QUORVEL_MONITOR=none QUORVEL_ANALOG=" + kCheap + " " + FRELISK_BENCH + " --out " + At("out") +
                                                      " --only dynamic_range,frequency_response,thd_n_vs_frequency,thd_n_vs_level",
                                                  "done");
  EXPECT_EQ(status, 130) << said;
  QFile file(QString::fromStdString(At("out/results.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << said;
  const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_FALSE(json["complete"].toBool(true));
  EXPECT_TRUE(json["steps"].toObject()["thd_n_vs_level"].toObject()["complete"].toBool(false));  // the sequence's order
  EXPECT_EQ(json["steps"].toObject()["thd_n_vs_level"].toObject()["points"].toArray().size(), 120 / 5 + 1 + 1);  // -120 to 0 in 5 dB steps, and -1
  EXPECT_FALSE(json["steps"].toObject().contains("dynamic_range"));  // never started
  EXPECT_TRUE(QFile::exists(QString::fromStdString(At("out/report.pdf"))));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(At("out/.analog-capture.wav"))));
}

// A recording of the sequence measured offline gives what the run that recorded it gave;
// a recording of a shorter sequence is no recording of this one.
TEST_F(BenchProgram, ARecordedResponseMeasuredOfflineGivesTheSameFigures) {
  const Outcome recorded = Bench("noise=200," + kCheap, "--only dynamic_range,idle_noise --keep-response");
  ASSERT_EQ(recorded.status, 0) << recorded.said;
  std::filesystem::rename(At("out/response.wav"), At("response.wav"));
  const Outcome offline = Bench("", "--only dynamic_range,idle_noise --response " + At("response.wav"));
  ASSERT_EQ(offline.status, 0) << offline.said;
  for (const char *step : {"dynamic_range", "idle_noise"})
    EXPECT_EQ(Step(offline, step)["figures"].toObject(), Step(recorded, step)["figures"].toObject()) << step;
  EXPECT_FALSE(std::isnan(FigureOf(offline, "idle_noise", "noise_volts")));  // the volts from the recording's note

  const Outcome longer = Bench("", "--only dynamic_range,idle_noise,imd --response " + At("response.wav"));
  EXPECT_EQ(longer.status, 3) << longer.said;
  EXPECT_NE(longer.said.find("not a recording of this sequence"), std::string::npos) << longer.said;
}

// The levels in volts on the simulated board's range (+-10 V): a full-scale sine is
// 10/sqrt(2) V rms; 0 dBV is 1 V rms, 0 dBu sqrt(0.6) V (1 mW in 600 ohms).
TEST_F(BenchProgram, LevelsAreInVoltsDbvAndDbuOnTheRangesVolts) {
  const Outcome run = Bench("noise=2000,oversample=2", "--only frequency_response,idle_noise");
  ASSERT_EQ(run.status, 0) << run.said;
  EXPECT_EQ(run.json["full_scale_volts"].toDouble(), 10);
  struct Row {
    const char *step, *name;
    double rms;
  };
  for (const Row &row : {Row{"frequency_response", "output at 997 Hz, -1 dBFS", 10 / std::sqrt(2.0) * std::pow(10, -1 / 20.0)},
                         Row{"idle_noise", "noise", 2000e-9 * std::sqrt(kHigh - kLow)}}) {
    QJsonObject level;
    for (const QJsonValue &l : Step(run, row.step)["levels"].toArray())
      if (l["name"].toString() == row.name) level = l.toObject();
    ASSERT_FALSE(level.isEmpty()) << row.name;
    EXPECT_NEAR(level["volts_rms"].toDouble(NAN), row.rms, 0.01 * row.rms) << row.name;
    EXPECT_NEAR(level["dbv"].toDouble(NAN), 20 * std::log10(row.rms), 0.09) << row.name;
    EXPECT_NEAR(level["dbu"].toDouble(NAN), 20 * std::log10(row.rms / std::sqrt(0.6)), 0.09) << row.name;
  }
  EXPECT_NE(run.json["levels"].toString().indexOf("in volts"), -1) << run.json["levels"].toString().toStdString();
}

// The reference's colour: each of the run's three fifths of the way to white, the first
// curve's (0, 90, 180) drawn as (153, 189, 225). The run's own antialiased text and edges
// take it at a few pixels.
int PixelsOf(const std::string &png, QRgb colour) {
  const QImage image(QString::fromStdString(png));
  EXPECT_FALSE(image.isNull()) << png;
  int found = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) found += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
  return found;
}

// An earlier run (a noisy board) drawn under the ideal board's: its curves in the lighter
// colour in the PNGs, its name in the results; a step it lacks drawn without it.
TEST_F(BenchProgram, AReferenceIsDrawnUnderTheRunInALighterColour) {
  const QRgb lighter = qRgb(153, 189, 225);
  const Outcome earlier = Bench("noise=2000,oversample=2", "--only dynamic_range");
  ASSERT_EQ(earlier.status, 0) << earlier.said;
  std::filesystem::rename(At("out/results.json"), At("earlier.json"));
  const Outcome plain = Bench(kCheap, "--only dynamic_range,idle_noise");
  ASSERT_EQ(plain.status, 0) << plain.said;
  const int edges = PixelsOf(At("out/dynamic_range_spectrum.png"), lighter), idle = PixelsOf(At("out/idle_noise_spectrum.png"), lighter);
  const Outcome run = Bench(kCheap, "--only dynamic_range,idle_noise --reference " + At("earlier.json"));
  ASSERT_EQ(run.status, 0) << run.said;
  EXPECT_GT(PixelsOf(At("out/dynamic_range_spectrum.png"), lighter), 20 * std::max(edges, 10)) << edges;
  EXPECT_EQ(PixelsOf(At("out/idle_noise_spectrum.png"), lighter), idle);  // not in the reference: as drawn alone
  EXPECT_NE(run.said.find("has no step idle_noise: it is drawn without one"), std::string::npos) << run.said;
  EXPECT_NE(run.json["reference"].toString().indexOf("noise=2000"), -1) << run.json["reference"].toString().toStdString();
  // This run's own figures stay its own.
  EXPECT_EQ(Step(run, "dynamic_range")["figures"].toObject(), Step(plain, "dynamic_range")["figures"].toObject());
}

TEST_F(BenchProgram, AReferenceThatCannotBeReadIsOneLineAndStatusTwo) {
  std::ofstream(At("broken.json")) << "{\"board\": \"0\", \"steps\": {";
  std::ofstream(At("list.json")) << "[1, 2]";
  std::ofstream(At("older.json")) << "{\"board\": \"0\", \"version\": \"1.1.0\", \"steps\": {}}";
  std::ofstream(At("newer.json")) << "{\"board\": \"0\", \"results_format\": 2, \"steps\": {}}";
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);  // no writer: opened, it would be waited on for ever
  struct Row {
    std::string file, said;
  };
  for (const Row &row : {Row{At("missing.json"), "cannot be read"}, Row{At("broken.json"), "not JSON"}, Row{At("list.json"), "not a frelisk-bench results.json"},
                         Row{At("older.json"), "written by frelisk-bench 1.1.0 in another layout (no results_format"},
                         Row{At("newer.json"), "(format 2; this frelisk-bench reads format 1)"}, Row{dir.string(), "cannot be read"},
                         Row{At("fifo"), "cannot be read (not a regular file)"}}) {
    const Outcome run = Bench(kCheap, "--only idle_noise --reference " + row.file);
    EXPECT_EQ(run.status, 2) << row.file << ": " << run.said;
    EXPECT_NE(run.said.find("--reference " + row.file + ": " ), std::string::npos) << run.said;
    EXPECT_NE(run.said.find(row.said), std::string::npos) << run.said;
    EXPECT_EQ(std::count(run.said.begin(), run.said.end(), '\n'), 1) << run.said;
    EXPECT_FALSE(std::filesystem::exists(At("out/results.json"))) << row.file;
  }
}

// A reference's frequencies whose decades a double cannot hold (beyond any run's: the ends
// of the log axis would be 0 and infinite) are left off it, which spans the rest: its
// point at 1 kHz is drawn.
TEST_F(BenchProgram, AReferencesFrequenciesBeyondALogAxisAreLeftOff) {
  std::ofstream(At("far.json")) << "{\"results_format\": 1, \"board\": \"0\", \"steps\": {\"thd_n_vs_frequency\": {\"plots\": [{\"file\": "
                                   "\"thd_n_vs_frequency\", \"series\": [{\"label\": \"far\", \"x\": [5e-324, 1000, 1.7e308], \"y\": [-90, -90, -90]}]}]}}}";
  const Outcome run = Bench(kCheap, "--only thd_n_vs_frequency --rate 8000 --reference " + At("far.json"));
  EXPECT_EQ(run.status, 0) << run.said;
  EXPECT_GT(PixelsOf(At("out/thd_n_vs_frequency.png"), qRgb(153, 189, 225)), 0);
}

TEST_F(BenchProgram, BadInputIsOneLineAndStatusTwo) {
  std::ofstream(At("bad-limits")) << "# fine\nidle_noise.idle_snr => 80\n";
  std::ofstream(At("file")) << "";
  struct Row {
    std::string arguments, said;
  };
  for (const Row &row : {Row{"--only thd_n_vs_level,loudness", "'loudness' is not a step"}, Row{"--level 1", "--level 1"},
                         Row{"--rate 10", "--rate"}, Row{"--limits " + At("bad-limits"), "line 2"},
                         Row{"--dither rpdf", "--dither rpdf"}, Row{"--band 20:30000", "above half the rate"},
                         Row{"--levels -1,3", "'3' is not a level"}, Row{"--per-octave 25", "--per-octave 25"}}) {
    const Outcome run = Bench(kCheap, row.arguments);
    EXPECT_EQ(run.status, 2) << row.arguments << ": " << run.said;
    EXPECT_NE(run.said.find(row.said), std::string::npos) << run.said;
    EXPECT_EQ(std::count(run.said.begin(), run.said.end(), '\n'), 1) << run.said;
  }
  const auto [status, said] = RunCommand(std::string(FRELISK_BENCH) + " --out " + At("file") + "/under");
  EXPECT_EQ(status, 2) << said;
  EXPECT_NE(said.find("cannot be written"), std::string::npos) << said;
}

} // namespace
