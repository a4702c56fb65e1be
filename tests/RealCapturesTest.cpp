// The scope on captures as a real board's output comes back through an audio interface
// or an acquisition card: 24 and 32-bit integer and float WAV, several channels, FLAC,
// written here by libsndfile and read at their own resolution.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "Commands.h"
#include "Measure.h"
#include "SpanExport.h"
#include "TempFolder.h"
#include "Trace.h"

namespace {

using namespace scope;

constexpr int kRate = 48000;
constexpr int kSamples = 1 << 16;

// A file's samples, frame by frame, as fractions of full scale.
using Frames = std::vector<std::vector<double>>;

struct Written {
  Frames frames;                  // as stored: quantised to the file's resolution
  std::vector<double> values;     // of the second channel, as the scope should give them
};

struct Kind {
  const char *name;
  int format;  // libsndfile's
  bool floating;
  int bits;
};

// The samples quantised as a file of kind stores them: integers rounded to the nearest
// code (and clipped to the codes there are), floats rounded to float.
double Stored(double x, const Kind &kind) {
  if (kind.floating) return kind.bits == 32 ? static_cast<float>(x) : x;
  const double full = std::ldexp(1.0, kind.bits - 1);
  return std::clamp(std::rint(x * full), -full, full - 1) / full;
}

// The value the scope gives for a stored sample: its code, or the float itself.
double ValueOf(double stored, const Kind &kind) {
  return kind.floating ? stored : stored * std::ldexp(1.0, kind.bits - 1) + std::ldexp(1.0, kind.bits - 1);
}

// Writes frames through libsndfile, integers through its 32-bit interface so that no
// scaling of its own rounds them again.
void Write(const std::string &path, const Kind &kind, const Frames &frames) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = static_cast<int>(frames.front().size());
  info.format = kind.format;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << kind.name << ": " << sf_strerror(nullptr);
  for (const std::vector<double> &frame : frames) {
    if (kind.floating) {
      sf_writef_double(file, frame.data(), 1);
    } else {
      std::vector<int> ints;
      for (const double x : frame) ints.push_back(static_cast<int>(std::lround(x * std::ldexp(1.0, kind.bits - 1))) * (1 << (32 - kind.bits)));
      sf_writef_int(file, ints.data(), 1);
    }
  }
  sf_close(file);
}

// Two tones: on the first channel one at -6 dBFS, on the second (the one measured) one
// at level dBFS with a whole prime number of cycles in the record, and another at second dBFS.
Written TwoChannels(const Kind &kind, double level, double secondLevel = -INFINITY) {
  Written w;
  const double a = std::pow(10, level / 20), b = std::pow(10, secondLevel / 20);
  for (int j = 0; j < kSamples; ++j) {
    const double t = static_cast<double>(j) / kSamples;
    const double measured = a * std::sin(2 * std::numbers::pi * 1031 * t + 0.3) + b * std::sin(2 * std::numbers::pi * 7919 * t);
    const double other = 0.5 * std::sin(2 * std::numbers::pi * 211 * t);
    w.frames.push_back({Stored(other, kind), Stored(measured, kind)});
    w.values.push_back(ValueOf(w.frames.back()[1], kind));
  }
  return w;
}

// SINAD by its definition (IEEE 1241): the tone's power over that of the residual left by
// the best fit of a sine at its frequency (a three-parameter fit: the tone's amplitude,
// phase and an offset), of samples y holding whole cycles of it.
double TrueSinad(const std::vector<double> &y, double cycles) {
  // The normal equations of y = a cos + b sin + c; the cycles are whole, so the columns
  // are orthogonal and each coefficient is its own projection.
  const auto n = static_cast<double>(y.size());
  double a = 0, b = 0, c = 0;
  for (std::size_t j = 0; j < y.size(); ++j) {
    const double phase = 2 * std::numbers::pi * cycles * static_cast<double>(j) / n;
    a += y[j] * std::cos(phase);
    b += y[j] * std::sin(phase);
    c += y[j];
  }
  a *= 2.0 / n;
  b *= 2.0 / n;
  c /= n;
  double rest = 0;
  for (std::size_t j = 0; j < y.size(); ++j) {
    const double phase = 2 * std::numbers::pi * cycles * static_cast<double>(j) / n;
    rest += std::pow(y[j] - (a * std::cos(phase) + b * std::sin(phase) + c), 2);
  }
  return 10 * std::log10((a * a + b * b) / 2 / (rest / n));
}

// The same of the second channel as stored, whose tone makes 1031 cycles.
double TrueSinad(const Written &w) {
  std::vector<double> y;
  for (const std::vector<double> &frame : w.frames) y.push_back(frame[1]);
  return TrueSinad(y, 1031);
}

class RealCaptures : public TempFolderTest {};

TEST_F(RealCaptures, EachFormatIsReadAtItsOwnResolutionAndMeasured) {
  const std::vector<Kind> kinds = {
      {"16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false, 16},
      {"24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false, 24},
      {"32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, false, 32},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, 32},
      {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, true, 64},
      {"24.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, false, 24},
      {"24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false, 24},
      {"16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false, 16},
      {"float.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, true, 32},
  };
  constexpr double kLevel = -0.5;
  for (const Kind &kind : kinds) {
    const Written w = TwoChannels(kind, kLevel);
    Write(At(kind.name), kind, w.frames);
    Trace trace;
    ASSERT_TRUE(trace.Open(At(kind.name), 1)) << trace.Error();
    trace.Refresh();
    EXPECT_EQ(trace.Format(), (SampleFormat{kind.floating, kind.bits})) << kind.name;
    EXPECT_EQ(trace.Channels(), 2) << kind.name;
    EXPECT_EQ(trace.File().Followed(), std::string(kind.name).ends_with(".wav") || std::string(kind.name).ends_with(".rf64")) << kind.name;
    ASSERT_EQ(trace.Samples(), kSamples) << kind.name;
    EXPECT_EQ(trace.Values(0, kSamples), w.values) << kind.name << ": value for value";
    EXPECT_EQ(trace.Warning(), "") << kind.name;

    const Analysis a = Analyse(trace, 0, kSamples, {});
    const double truth = TrueSinad(w);
    EXPECT_NEAR(a.figures.hz, 1031.0 * kRate / kSamples, 1e-6) << kind.name << ": the second channel's tone";
    EXPECT_NEAR(a.figures.dbfs, kLevel, 0.01) << kind.name;
    if (truth > 160) {
      // 32-bit integers and doubles: past the default window's own floor (about 165 dB),
      // and any converter's.
      EXPECT_GT(a.figures.sinadDb, 160) << kind.name;
    } else {
      // Floats' 150 dB come within 12 dB of that floor, which adds its 0.3 dB.
      EXPECT_NEAR(a.figures.sinadDb, truth, truth > 150 ? 0.5 : 0.3) << kind.name;
    }
    if (!kind.floating && kind.bits < 32) {
      EXPECT_NEAR(a.figures.sinadDb, 6.02 * kind.bits + 1.76 + kLevel, 0.3) << kind.name << ": an ideal quantiser";
    }
    const Levels levels = MeasureLevels(trace, 0, kSamples);
    EXPECT_EQ(levels.highest, *std::max_element(w.values.begin(), w.values.end())) << kind.name;
    EXPECT_NEAR(levels.rmsDbfs, kLevel, 0.01) << kind.name;
  }
}

TEST_F(RealCaptures, ASpurAt130dBBelowFullScaleIsMeasuredIn24Bits) {
  const Kind kind{"spur.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false, 24};
  Write(At(kind.name), kind, TwoChannels(kind, -1, -130).frames);
  Trace trace;
  ASSERT_TRUE(trace.Open(At(kind.name), 1));
  trace.Refresh();
  const Analysis a = Analyse(trace, 0, kSamples, {});
  EXPECT_NEAR(a.figures.dbfs, -1, 0.05);
  EXPECT_NEAR(a.figures.spurHz, 7919.0 * kRate / kSamples, 1);
  EXPECT_NEAR(a.figures.sfdrDbfs, 130, 0.5) << "the spur's level below full scale";
  EXPECT_EQ(a.figures.spurHarmonic, 0);
}

TEST_F(RealCaptures, FloatsBeyondFullScaleAndNotNumbersAreSaidAndNeverMeasured) {
  Frames frames;
  for (int j = 0; j < 10000; ++j) frames.push_back({0.5 * std::sin(j * 0.01)});
  frames[100] = {1.5};
  frames[200] = {-2};
  frames[300] = {NAN};
  frames[400] = {INFINITY};
  const Kind kind{"odd.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, 32};
  Write(At(kind.name), kind, frames);
  Trace trace;
  ASSERT_TRUE(trace.Open(At(kind.name)));
  trace.Refresh();
  EXPECT_EQ(trace.Warning(), "2 samples beyond full scale; 2 samples not a number or infinite, read as 0");
  const std::vector<double> values = trace.Values(0, 10000);
  EXPECT_EQ(values[300], 0);
  EXPECT_EQ(values[400], 0);
  const Levels levels = MeasureLevels(trace, 0, 10000);
  EXPECT_EQ(levels.highest, 1.5);
  EXPECT_EQ(levels.lowest, -2);
  EXPECT_EQ(levels.atRails, 2);
  EXPECT_TRUE(std::isfinite(levels.rms));
  const Analysis a = Analyse(trace, 0, 10000, {});
  EXPECT_TRUE(std::isfinite(a.figures.dbfs));
}

// Past 2^20 times full scale (120 dB over) a sample is no converter's: read as 0 and
// counted, beside a sample at 2^20 itself, kept and counted as beyond full scale. The
// figures stay finite, and are those of the samples so read.
TEST_F(RealCaptures, FloatsBeyondAnyConvertersRangeAreSaidAndReadAsZero) {
  const struct {
    Kind kind;
    double farthest;  // the most the format holds
  } rows[] = {
      {{"far.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, 32}, std::numeric_limits<float>::max()},
      {{"far64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, true, 64}, 1e300},
  };
  constexpr double kEdge = 1 << 20;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.kind.name);
    Frames frames;
    for (int j = 0; j < kSamples; ++j) frames.push_back({Stored(0.5 * std::sin(2 * std::numbers::pi * 1031 * j / kSamples), row.kind)});
    frames[1000] = {row.farthest};
    frames[2000] = {kEdge};
    frames[3000] = {row.kind.bits == 32 ? -std::nextafter(static_cast<float>(kEdge), INFINITY) : -std::nextafter(kEdge, INFINITY)};
    Write(At(row.kind.name), row.kind, frames);
    Trace trace;
    ASSERT_TRUE(trace.Open(At(row.kind.name)));
    trace.Refresh();
    EXPECT_EQ(trace.Warning(), "1 sample beyond full scale; 2 samples beyond any converter's range (over 2^20 times full scale), read as 0");
    const std::vector<double> values = trace.Values(0, kSamples);
    EXPECT_EQ(values[1000], 0);
    EXPECT_EQ(values[2000], kEdge);
    EXPECT_EQ(values[3000], 0);
    double squares = 0;
    for (int j = 0; j < kSamples; ++j)
      if (j != 1000 && j != 3000) squares += frames[static_cast<std::size_t>(j)][0] * frames[static_cast<std::size_t>(j)][0];
    const Levels levels = MeasureLevels(trace, 0, kSamples);
    EXPECT_EQ(levels.highest, kEdge);
    EXPECT_NEAR(levels.rms, std::sqrt(squares / kSamples), 1e-9 * kEdge);

    auto [status, said] = RunCommand(std::string(FRELISK_SCOPE) + " " + At(row.kind.name) + " --measure");
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find("2 samples beyond any converter's range"), std::string::npos) << said;
    said = '\n' + said;
    for (const char *figure : {"rms", "ac_rms", "sinad", "enob", "thd_n_percent"}) EXPECT_TRUE(std::isfinite(Figure(said, figure))) << figure << said;
  }
}

// A FLAC written into a pipe states no length (its STREAMINFO's total is 0): its
// samples are counted by decoding, and read as any other's. An empty file, and one of
// no samples, are each said in a line of their own.
TEST_F(RealCaptures, AFlacOfNoStatedLengthIsReadAndAnEmptyFileSaid) {
  const Kind kind{"stated.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false, 24};
  const Written w = TwoChannels(kind, -3);
  Write(At(kind.name), kind, w.frames);
  // Raw samples from a pipe: sox cannot know the length it writes.
  const auto [wrote, sox] =
      RunCommand("sox " + At(kind.name) + " -t s24 - | sox -t s24 -r 48000 -c 2 - -t flac - | cat > " + At("piped.flac"));
  ASSERT_EQ(wrote, 0) << sox;
  std::ifstream flac(At("piped.flac"), std::ios::binary);
  unsigned char head[26] = {};
  flac.read(reinterpret_cast<char *>(head), sizeof head);
  uint64_t total = 0;  // the low 36 bits of the 64 after the frame sizes
  for (int i = 21; i < 26; ++i) total = total << 8 | head[i];
  ASSERT_EQ(total & 0xFFFFFFFFFull, 0u) << "a length stated: not the case tested";

  Trace trace;
  ASSERT_TRUE(trace.Open(At("piped.flac"), 1)) << trace.Error();
  EXPECT_EQ(trace.Refresh(), kSamples);
  EXPECT_EQ(trace.File().SamplesInWholeFile(), kSamples);
  EXPECT_EQ(trace.Values(0, kSamples), w.values);
  auto [status, said] = RunCommand(std::string(FRELISK_SCOPE) + " " + At("piped.flac") + " --channel 2 --measure");
  ASSERT_EQ(status, 0) << said;
  said = '\n' + said;
  EXPECT_EQ(Figure(said, "samples"), kSamples) << said;
  EXPECT_NEAR(Figure(said, "sinad"), 6.02 * 24 + 1.76 - 3, 0.3) << said;

  std::ofstream(At("empty.flac")).close();
  ASSERT_EQ(RunCommand("sox -n -r 48000 -b 16 -c 1 -t flac - trim 0 0 | cat > " + At("none.flac")).first, 0);
  SF_INFO header{0, kRate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
  sf_close(sf_open(At("none.wav").c_str(), SFM_WRITE, &header));
  const struct {
    const char *name, *said;
  } bad[] = {{"empty.flac", "empty.flac: an empty file (0 bytes)"}, {"none.flac", "none.flac: no samples"}, {"none.wav", "none.wav: no samples"}};
  for (const auto &row : bad) {
    std::tie(status, said) = RunCommand(std::string(FRELISK_SCOPE) + " " + At(row.name) + " --measure");
    EXPECT_EQ(status, 1) << row.name;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
  }
}

TEST_F(RealCaptures, AGrowing24BitStereoFileIsFollowedReadingOnlyWhatItGained) {
  const Kind kind{"growing.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false, 24};
  const Written w = TwoChannels(kind, -3);
  SF_INFO info{0, kRate, 2, kind.format, 0, 0};
  SNDFILE *file = sf_open(At(kind.name).c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);  // the header right after every write
  std::vector<int> ints;
  for (const auto &frame : w.frames)
    for (const double x : frame) ints.push_back(static_cast<int>(std::lround(x * (1 << 23))) * 256);
  sf_writef_int(file, ints.data(), 1000);
  Trace trace;
  ASSERT_TRUE(trace.Open(At(kind.name), 1)) << trace.Error();
  EXPECT_EQ(trace.Refresh(), 1000);
  const uint64_t before = trace.File().BytesRead();
  sf_writef_int(file, ints.data() + 2000, 3000);
  EXPECT_EQ(trace.Refresh(), 3000);
  EXPECT_LE(trace.File().BytesRead() - before, 3000u * 6 + 64) << "the new frames and a look at the header";
  sf_close(file);
  EXPECT_EQ(trace.Refresh(), 0);
  ASSERT_EQ(trace.Samples(), 4000);
  EXPECT_EQ(trace.Values(0, 4000), std::vector<double>(w.values.begin(), w.values.begin() + 4000));
  const Range all = trace.MinMax().Of(0, 4000);
  EXPECT_EQ(all.high, *std::max_element(w.values.begin(), w.values.begin() + 4000));
  EXPECT_EQ(all.low, *std::min_element(w.values.begin(), w.values.begin() + 4000));
}

// A look at a stretch of a long capture (a measurement of a span) reads the stretch
// alone, followed or read by libsndfile; and the program measures just that stretch.
TEST_F(RealCaptures, AStretchOfACaptureIsReadAlone) {
  for (const Kind &kind : {Kind{"stretch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false, 24}, Kind{"stretch.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false, 24}}) {
    SCOPED_TRACE(kind.name);
    const Written w = TwoChannels(kind, -3);
    Write(At(kind.name), kind, w.frames);
    Trace trace;
    ASSERT_TRUE(trace.Open(At(kind.name), 1)) << trace.Error();
    trace.Confine(20000, 5000);
    EXPECT_EQ(trace.Refresh(), 5000);
    if (trace.File().Followed()) {
      EXPECT_LE(trace.File().BytesRead(), 5000u * 6 + 200) << "the stretch and the header";
    }
    EXPECT_EQ(trace.File().SamplesInWholeFile(), kSamples);
    const std::vector<double> stretch(w.values.begin() + 20000, w.values.begin() + 25000);
    EXPECT_EQ(trace.Values(0, 5000), stretch);
    EXPECT_EQ(trace.MinMax().Of(0, 5000).high, *std::max_element(stretch.begin(), stretch.end()));

    Trace past;
    ASSERT_TRUE(past.Open(At(kind.name), 1));
    past.Confine(kSamples + 10, 100);
    EXPECT_EQ(past.Refresh(), 0);
    EXPECT_EQ(past.File().SamplesInWholeFile(), kSamples);

    auto [status, said] = RunCommand(std::string(FRELISK_SCOPE) + " " + At(kind.name) + " --channel 2 --measure --from 0.5 --to 1");
    ASSERT_EQ(status, 0) << said;
    said = '\n' + said;
    const std::vector<double> span(w.values.begin() + 24000, w.values.begin() + 48000);
    EXPECT_EQ(Figure(said, "samples"), 24000) << said;
    EXPECT_EQ(Figure(said, "lowest"), *std::min_element(span.begin(), span.end())) << said;
    EXPECT_EQ(Figure(said, "highest"), *std::max_element(span.begin(), span.end())) << said;
    std::tie(status, said) = RunCommand(std::string(FRELISK_SCOPE) + " " + At(kind.name) + " --measure --from 2");
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("past the end of"), std::string::npos) << said;
  }
}

TEST_F(RealCaptures, ASpanIsExportedAtItsOwnResolutionAndAMissingChannelIsSaid) {
  const Kind kind{"wide.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false, 24};
  const Written w = TwoChannels(kind, -3);
  Write(At(kind.name), kind, w.frames);
  Trace trace;
  EXPECT_FALSE(trace.Open(At(kind.name), 2));
  EXPECT_NE(trace.Error().find("no channel 3: the file has 2"), std::string::npos) << trace.Error();

  Trace second;
  ASSERT_TRUE(second.Open(At(kind.name), 1));
  second.Refresh();
  std::string error;
  ASSERT_TRUE(ExportWav(second, 100, 5100, At("span.wav"), error)) << error;
  Trace exported;
  ASSERT_TRUE(exported.Open(At("span.wav"))) << exported.Error();
  exported.Refresh();
  EXPECT_EQ(exported.Format(), (SampleFormat{false, 24}));
  EXPECT_EQ(exported.Channels(), 1);
  EXPECT_EQ(exported.Values(0, 5000), std::vector<double>(w.values.begin() + 100, w.values.begin() + 5100));
}

TEST_F(RealCaptures, TheProgramsMeasureACoherentSineAndTheChannelAsked) {
  const std::string sine = At("sine.wav");
  auto [status, said] = RunCommand(std::string(FRELISK_PLAY) + " --sine 1000 --coherent --write " + sine);
  ASSERT_EQ(status, 0) << said;
  std::tie(status, said) = RunCommand(std::string(FRELISK_SCOPE) + " " + sine + " --measure");
  ASSERT_EQ(status, 0) << said;
  said = '\n' + said;
  EXPECT_NEAR(Figure(said, "enob"), 16.00, 0.05) << said;

  // Undithered and coherent, as the standard test plays it: taken whole through every
  // window, its SINAD that of its definition; its rounding repeats with the tone.
  std::tie(status, said) = RunCommand(std::string(FRELISK_PLAY) + " --sine 997 --coherent --level -1 --write " + sine);
  ASSERT_EQ(status, 0) << said;
  const double cycles = std::strtod(said.c_str() + said.find("Hz, ") + 4, nullptr);
  Trace coherent;
  ASSERT_TRUE(coherent.Open(sine));
  coherent.Refresh();
  std::vector<double> y(static_cast<std::size_t>(coherent.Samples()));
  coherent.Fractions(0, static_cast<int>(y.size()), y.data());
  const double truth = TrueSinad(y, cycles);
  for (const char *window : {"rectangular", "hann", "flat-top", "blackman-harris"}) {
    std::tie(status, said) = RunCommand(std::string(FRELISK_SCOPE) + " " + sine + " --measure --window " + window);
    ASSERT_EQ(status, 0) << said;
    said = '\n' + said;
    EXPECT_EQ(Figure(said, "fft_size"), static_cast<double>(y.size())) << window;
    EXPECT_NEAR(Figure(said, "sinad"), truth, 0.1) << window << said;
    EXPECT_NEAR(Figure(said, "sine_fit_sinad"), truth, 0.1) << window;
  }

  const Kind kind{"two.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false, 24};
  Write(At(kind.name), kind, TwoChannels(kind, -3).frames);
  std::tie(status, said) = RunCommand(std::string(FRELISK_SCOPE) + " " + At(kind.name) + " --channel 2 --measure");
  ASSERT_EQ(status, 0) << said;
  said = '\n' + said;
  EXPECT_NEAR(Figure(said, "fundamental_frequency"), 1031.0 * kRate / kSamples, 1e-3) << said;
  EXPECT_NEAR(Figure(said, "sinad"), 6.02 * 24 + 1.76 - 3, 0.3) << said;
  std::tie(status, said) = RunCommand(std::string(FRELISK_SCOPE) + " " + At(kind.name) + " --channel 3 --measure");
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("no channel 3: the file has 2"), std::string::npos) << said;
}

// Two tones played undithered, whole cycles in a second: their products are the rounding's,
// standing clear of the bins beside them but not of the band's noise. Each figure is
// measured or bounded, never read as no product at all.
TEST_F(RealCaptures, IntermodulationOfTonesPlayedUnditheredIsMeasuredOrBounded) {
  const std::string pair = At("ccif.wav");
  auto [status, said] = RunCommand(std::string(FRELISK_PLAY) + " --quiet --two-tone 19k 20k --level -1 --duration 1 --write " + pair);
  ASSERT_EQ(status, 0) << said;
  std::tie(status, said) = RunCommand(std::string(FRELISK_SCOPE) + " " + pair + " --measure");
  ASSERT_EQ(status, 0) << said;
  said = '\n' + said;
  for (const std::string figure : {"imd", "imd_d2", "imd_d3"}) {
    const double db = Figure(said, figure);
    EXPECT_FALSE(std::isinf(db)) << figure << said;
    if (std::isnan(db)) {
      EXPECT_TRUE(std::isfinite(Figure(said, figure + "_below"))) << figure << said;
    }
  }
}

} // namespace
