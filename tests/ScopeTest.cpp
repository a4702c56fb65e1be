// The scope's reading and drawing, on captures written as the board writes them.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "Capture.h"
#include "Render.h"
#include "Synthesis.h"
#include "TempFolder.h"
#include "WavFile.h"

namespace {

using namespace scope;

class Scope : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    TARBWave wave;
    GenerateChirp(wave, 880, 220, 44100);
    chirp.assign(wave.Data(), wave.Data() + wave.Length());
  }

  std::vector<uint16_t> chirp;  // a quarter second, 880 Hz down to 220 Hz
};

// The brightest row of the spectrogram's column at x: its colour map grows brighter.
int BrightestRow(const QImage &image, const QRect &spectrogram, int x) {
  int best = -1, bestLevel = -1;
  for (int y = spectrogram.top() + 1; y < spectrogram.bottom(); ++y) {
    const QRgb c = image.pixel(x, y);
    if (const int level = qRed(c) + qGreen(c) + qBlue(c); level > bestLevel) {
      bestLevel = level;
      best = y;
    }
  }
  return best;
}

TEST_F(Scope, ShowsAChirpWhereItIsAndEveryCodeWhenZoomedIn) {
  {
    board::Capture capture(At("chirps.wav"));
    for (int i = 0; i < 4; ++i) capture.Write(44100, chirp.data(), chirp.size());
  }
  WavFile file;
  ASSERT_TRUE(file.Open(At("chirps.wav"))) << file.Error();
  file.Refresh();
  ASSERT_EQ(file.Samples(), 44100);

  QImage image(1280, 800, QImage::Format_RGB32);
  const Span all{0, 1};
  Render(image, file, all);
  const Layout layout = Layout::For(image.size());
  const double bin = 44100.0 / FftSize(file, all, layout.spectrogram.width(), layout.spectrogram.height());
  const double row = 22050.0 / layout.spectrogram.height();
  for (const double t : {0.05, 0.125, 0.2, 0.3, 0.45, 0.7, 0.95}) {
    const double within = std::fmod(t, 0.25) / 0.25, hz = 880 + (220 - 880) * within;
    const int x = static_cast<int>(XOfTime(layout.spectrogram, all, t));
    const double shown = FrequencyOfY(layout.spectrogram, 22050, BrightestRow(image, layout.spectrogram, x));
    EXPECT_NEAR(shown, hz, 2 * std::max(bin, row)) << "at " << t << " s";
  }

  // A narrower band: 0 to 2 kHz over the same height.
  const Span band{0, 1, 2000};
  Render(image, file, band);
  for (const double t : {0.05, 0.125, 0.2}) {
    const double hz = 880 + (220 - 880) * t / 0.25;
    const int x = static_cast<int>(XOfTime(layout.spectrogram, band, t));
    const double shown = FrequencyOfY(layout.spectrogram, 2000, BrightestRow(image, layout.spectrogram, x));
    const double binHz = 44100.0 / FftSize(file, band, layout.spectrogram.width(), layout.spectrogram.height());
    EXPECT_NEAR(shown, hz, 2 * std::max(binHz, 2000.0 / layout.spectrogram.height())) << "at " << t << " s, up to 2 kHz";
  }

  // Zoomed in to 20 samples: each code as the file holds it, each with its dot.
  const Span close{1000 / 44100.0, 1020 / 44100.0};
  Render(image, file, close);
  const std::vector<SamplePoint> points = SamplePoints(file, close, layout.waveform);
  ASSERT_EQ(points.size(), 20u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].code, chirp[1000 + i]) << i;
    if (i > 0) {  // the first sits on the frame
      EXPECT_EQ(image.pixel(points[i].at.toPoint()), 0xFFFFD060) << "the dot of sample " << i;
    }
    EXPECT_EQ(YOfCode(layout.waveform, chirp[1000 + i]), points[i].at.y());
  }
}

TEST_F(Scope, ReadsOnlyWhatAGrowingFileGained) {
  board::Capture capture(At("growing.wav"));
  capture.Write(44100, chirp.data(), chirp.size());
  WavFile file;
  ASSERT_TRUE(file.Open(At("growing.wav"))) << file.Error();
  EXPECT_EQ(file.Refresh(), 11025);
  EXPECT_EQ(file.Refresh(), 0);
  const uint64_t before = file.BytesRead();
  const std::vector<uint16_t> flat(500, 40000);
  capture.Write(44100, flat.data(), flat.size());
  EXPECT_EQ(file.Refresh(), 500);
  EXPECT_EQ(file.BytesRead() - before, 500u * 2);  // the new samples, nothing again
  EXPECT_EQ(file.Samples(), 11525);
  const Range tail = file.Envelope().Of(44 * Pyramid::kBlock, 11525);  // blocks count whole: one of the new ones
  EXPECT_EQ(tail.low, 40000);
  EXPECT_EQ(tail.high, 40000);
  const Range first = file.Envelope().Of(0, 11025);
  EXPECT_EQ(first.low, *std::min_element(chirp.begin(), chirp.end()));
  EXPECT_EQ(first.high, *std::max_element(chirp.begin(), chirp.end()));
}

// A WAV header: format tag, bits, and the data size it declares.
std::string Header(uint16_t tag, uint16_t bits, uint32_t dataBytes) {
  std::string h = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0";
  h.resize(44);
  auto put = [&](std::size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
  };
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put(4, 36 + dataBytes, 4);
  put(16, 16, 4);
  put(20, tag, 2);
  put(22, 1, 2);
  put(24, 44100, 4);
  put(28, 44100 * bits / 8, 4);
  put(32, bits / 8, 2);
  put(34, bits, 2);
  std::memcpy(h.data() + 36, "data", 4);
  put(40, dataBytes, 4);
  return h;
}

// The same header as RF64, the WAV of more than 4 GiB, with its ds64 chunk.
std::string RF64(std::string riff) {
  std::string ds64("ds64\x1c\0\0\0", 8);
  ds64.resize(8 + 28);
  riff.replace(0, 4, "RF64");
  return riff.insert(12, ds64);
}

TEST_F(Scope, BadFilesSayWhatIsWrong) {
  struct Case { const char *name; std::string bytes; const char *error; const char *warning; };
  const std::string samples(2000, '\x01');
  const std::vector<Case> cases = {
      {"missing.wav", "", "No such file or directory", ""},
      {"text.wav", "these are not the samples you are looking for", "not a WAV file", ""},
      {"float.wav", Header(3, 32, 2000) + samples, "not PCM (format 3)", ""},
      {"24bit.wav", Header(1, 24, 1998) + samples.substr(0, 1998), "24-bit samples", ""},
      {"short.wav", Header(1, 16, 2000).substr(0, 30), "truncated", ""},
      {"cut.wav", Header(1, 16, 2000) + samples.substr(0, 600), "", "truncated: the header says 1000 samples, the file holds 300"},
      {"lagging.wav", Header(1, 16, 200) + samples, "", "the header says 100 samples, the file holds 1000: showing them all"},
      {"big.wav", RF64(Header(1, 16, 0xFFFFFFFF)) + samples, "", ""},
  };
  for (const Case &row : cases) {
    if (!row.bytes.empty()) std::ofstream(At(row.name), std::ios::binary) << row.bytes;
    WavFile file;
    const bool opened = file.Open(At(row.name));
    EXPECT_EQ(opened, *row.error == 0) << row.name;
    EXPECT_NE(file.Error().find(row.error), std::string::npos) << row.name << ": " << file.Error();
    EXPECT_EQ(file.Warning(), row.warning) << row.name;
    file.Refresh();
    if (opened) {  // what there is, is shown, and drawing it is safe
      EXPECT_EQ(file.Samples(), row.name == std::string("cut.wav") ? 300 : 1000) << row.name;
    }
    QImage image(400, 300, QImage::Format_RGB32);
    Render(image, file, {0, 0.1}, QString::fromStdString(file.Error()));
  }
}

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
