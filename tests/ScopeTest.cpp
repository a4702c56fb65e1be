// The scope's drawing and its window, on captures written as the board writes them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <sys/stat.h>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "Analog.h"
#include "Capture.h"
#include "Commands.h"
#include "Follower.h"
#include "Measure.h"
#include "PngFile.h"
#include "Render.h"
#include "ScopeWindow.h"
#include "Synthesis.h"
#include "ScopeCaptures.h"
#include "Trace.h"
#include "Trigger.h"

namespace {

using namespace scope;

using namespace scope_captures;

class Scope : public ScopeCaptures {
protected:
  void SetUp() override {
    ScopeCaptures::SetUp();
    // Recent files go to the test's folder, not the user's settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(At("settings")));
  }
};

// The brightest row of the spectrogram's column at x: its colour map grows brighter.
int BrightestRow(const QImage &image, const QRect &spectrogram, int x) {
  // Both start at -1, so that even a black pixel, of level 0, is taken as a first candidate. The
  // strict comparison keeps the topmost of equally bright rows, and the loop leaves out the first
  // and last row of the rectangle.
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
    // The block ends the Capture before the file is opened below. Four chirps of 11025 codes make
    // the 44100 samples, one second, that the views count on.
    board::Capture capture(At("chirps.wav"));
    for (int i = 0; i < 4; ++i) capture.Write(44100, chirp.data(), chirp.size());
  }
  Trace file;
  ASSERT_TRUE(file.Open(At("chirps.wav"))) << file.File().Error();
  file.Refresh();
  ASSERT_EQ(file.Samples(), 44100);

  QImage image(1280, 800, QImage::Format_RGB32);
  const View all{0, 1};
  Render(image, file, all);
  const Layout layout = Layout::For(image.size());
  // A frequency can be read no finer than one bin of the FFT or one row of pixels. The coarser of
  // the two, doubled, is the tolerance of the checks below.
  const double bin = 44100.0 / FftSize(file, all, layout.spectrogram.width(), layout.spectrogram.height());
  const double row = 22050.0 / layout.spectrogram.height();
  for (const double t : {0.05, 0.125, 0.2, 0.3, 0.45, 0.7, 0.95}) {
    // The chirp falls linearly and starts again each quarter second. At 0.3 s, 0.05 s into the
    // second chirp, within is 0.2 and the frequency 880 - 660 * 0.2 = 748 Hz.
    const double within = std::fmod(t, 0.25) / 0.25, hz = 880 + (220 - 880) * within;
    const int x = static_cast<int>(Geometry(layout.spectrogram, all).XOfTime(t));
    const double shown = Geometry(layout.spectrogram, all, 22050).FrequencyOfY(BrightestRow(image, layout.spectrogram, x));
    EXPECT_NEAR(shown, hz, 2 * std::max(bin, row)) << "at " << t << " s";
  }

  // A narrower band: 0 to 2 kHz over the same height.
  const View band{0, 1, 2000};
  Render(image, file, band);
  // These times all lie in the first chirp, so no remainder is needed: 0.125 s, half way down, is
  // 550 Hz. The bin is worked out again, since FftSize is given the new view.
  for (const double t : {0.05, 0.125, 0.2}) {
    const double hz = 880 + (220 - 880) * t / 0.25;
    const int x = static_cast<int>(Geometry(layout.spectrogram, band).XOfTime(t));
    const double shown = Geometry(layout.spectrogram, band, 2000).FrequencyOfY(BrightestRow(image, layout.spectrogram, x));
    const double binHz = 44100.0 / FftSize(file, band, layout.spectrogram.width(), layout.spectrogram.height());
    EXPECT_NEAR(shown, hz, 2 * std::max(binHz, 2000.0 / layout.spectrogram.height())) << "at " << t << " s, up to 2 kHz";
  }

  // Zoomed in to 20 samples: each code as the file holds it, each with its dot.
  const View close{1000 / 44100.0, 1020 / 44100.0};
  Render(image, file, close);
  // The view runs from sample 1000 up to but not including 1020, which makes 20 points, and
  // points[i] stands for code 1000 + i of the chirp.
  const std::vector<SamplePoint> points = SamplePoints(file, close, layout.waveform);
  ASSERT_EQ(points.size(), 20u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].code, chirp[1000 + i]) << i;
    if (i > 0) {  // the first sits on the frame
      // An RGB32 image gives its pixels back with alpha 0xFF, so the dot's colour is compared with
      // the alpha included.
      EXPECT_EQ(image.pixel(points[i].at.toPoint()), 0xFFFFD060) << "the dot of sample " << i;
    }
    EXPECT_EQ(Geometry(layout.waveform, close).YOfCode(chirp[1000 + i]), points[i].at.y());
  }
}

// Following moves the view by whole columns: the spectrogram then computes only the new
// columns and those that lacked samples, and must look as if drawn afresh.
TEST_F(Scope, ASpectrogramDrawnInPartsIsTheOneDrawnWhole) {
  for (const double topHz : {0.0, 2000.0}) {  // the full band, and one decimated
    const std::string path = At("band" + std::to_string(static_cast<int>(topHz)) + ".wav");
    board::Capture capture(path);
    for (int i = 0; i < 3; ++i) capture.Write(44100, chirp.data(), chirp.size());
    Trace file;
    ASSERT_TRUE(file.Open(path));
    file.Refresh();
    // The first image keeps being drawn through the cache and the second is drawn without it, as
    // the reference that the first must match pixel for pixel.
    QImage parts(900, 600, QImage::Format_RGB32), whole(parts.size(), QImage::Format_RGB32);
    const QRect rect = Layout::For(parts.size()).spectrogram;
    SpectrogramCache cache;
    View view{0.25, 0.75, topHz};  // up to the newest sample: its last columns lack some
    Render(parts, file, view, kSpectrogram, &cache);
    // The step of 0 leaves the view where it is while samples arrive, so what changes there are
    // the last columns, which had lacked some. The other steps bring new columns in at the right.
    for (int step : {37, 0, 211}) {
      capture.Write(44100, chirp.data(), chirp.size() / 4);
      file.Refresh();
      // One column stands for Length() / width seconds, so this moves the view by exactly whole
      // columns. The end is then set from the start, which holds the length at half a second and a
      // column's duration the same from round to round.
      view.from += step * view.Length() / rect.width();
      view.to = view.from + 0.5;
      Render(parts, file, view, kSpectrogram, &cache);
      Render(whole, file, view, kSpectrogram);
      EXPECT_EQ(parts.copy(rect), whole.copy(rect)) << topHz << " Hz, moved " << step << " columns";
    }
  }
}

TEST_F(Scope, BadFilesSayWhatIsWrong) {
  // The error is a part that the message has to contain, and an empty one says that the file must
  // open. The warning has to match as a whole.
  struct Case { const char *name; std::string bytes; const char *error; const char *warning; };
  // Bytes of 1 in pairs: 2000 of them are 1000 samples of 16 bits, whatever the byte order.
  const std::string samples(2000, '\x01');
  // The headers and the bytes disagree on purpose: cut.wav declares 2000 bytes and holds 600, 300
  // samples; lagging.wav declares 200 bytes, 100 samples, and holds 1000; short.wav ends at byte
  // 30, inside the fmt chunk. The tag 0x1234 appears in the message as 4660.
  const std::vector<Case> cases = {
      {"missing.wav", "", "No such file or directory", ""},
      {"text.wav", "these are not the samples you are looking for", "not a WAV file", ""},
      {"odd.wav", Header(0x1234, 16, 2000) + samples, "format 4660 with 16-bit samples is not followed, nor a sound file libsndfile reads", ""},
      {"short.wav", Header(1, 16, 2000).substr(0, 30), "truncated", ""},
      {"cut.wav", Header(1, 16, 2000) + samples.substr(0, 600), "", "truncated: the header says 1000 samples, the file holds 300"},
      {"lagging.wav", Header(1, 16, 200) + samples, "", "the header says 100 samples, the file holds 1000: showing them all"},
      {"big.wav", RF64(Header(1, 16, 0xFFFFFFFF)) + samples, "", ""},
  };
  for (const Case &row : cases) {
    // A row without bytes writes no file at all, which is what makes missing.wav missing.
    if (!row.bytes.empty()) std::ofstream(At(row.name), std::ios::binary) << row.bytes;
    Trace file;
    const bool opened = file.Open(At(row.name));
    EXPECT_EQ(opened, *row.error == 0) << row.name;
    // An empty error is found at position 0 of any text, so the rows that open pass here without a
    // case of their own.
    EXPECT_NE(file.File().Error().find(row.error), std::string::npos) << row.name << ": " << file.File().Error();
    EXPECT_EQ(file.File().Warning(), row.warning) << row.name;
    file.Refresh();
    if (opened) {  // what there is, is shown, and drawing it is safe
      EXPECT_EQ(file.Samples(), row.name == std::string("cut.wav") ? 300 : 1000) << row.name;
    }
    // Drawn for the files that failed to open as well: Render has to cope with a trace that has no
    // samples.
    QImage image(400, 300, QImage::Format_RGB32);
    Render(image, file, {0, 0.1});
  }
  // A header written ahead of its data: once the data has arrived, nothing is truncated.
  Trace file;
  ASSERT_TRUE(file.Open(At("cut.wav")));
  EXPECT_NE(file.File().Warning(), "");
  // The loop left cut.wav with 600 bytes of data. These 1400 bring it to the 2000 declared while
  // the trace has it open, so Refresh must both read the rest and drop the warning.
  std::ofstream(At("cut.wav"), std::ios::binary | std::ios::app) << samples.substr(600);
  file.Refresh();
  EXPECT_EQ(file.Samples(), 1000);
  EXPECT_EQ(file.File().Warning(), "");
}

TEST_F(Scope, ExtremeViewsAreDrawnAndEveryLoopEnds) {
  {
    board::Capture capture(At("chirp.wav"));
    capture.Write(44100, chirp.data(), chirp.size());
  }
  Trace file;
  ASSERT_TRUE(file.Open(At("chirp.wav")));
  file.Refresh();
  QImage image(640, 400, QImage::Format_RGB32);
  const double inf = INFINITY;
  // The views cover ends at infinity, spans far longer than the file, a start far before it, bands
  // next to nothing and far beyond half the rate, and spans much shorter than a sample. The one
  // near 1000000 s is about 2e-10 s long, close to the spacing of doubles there, so adding a small
  // step may not move a time at all.
  for (const View &span : {View{0, inf}, View{-inf, 0.1}, View{0, 1e16}, View{-1e300, 0.1}, View{0, 0.1, 1e-12},
                          View{1e6, 1000000.0000000002}, View{0.1, 0.1 + 1e-15}, View{0, 0.2, 1e300}})
    Render(image, file, span);  // returns
  EXPECT_EQ(TopHz(file, View{0, 1, 1e-12}), kLowestTopHz);
}

// Bad command lines: one line, status 2; --help and --version succeed.
TEST_F(Scope, ArgumentsAreReadStrictly) {
  {
    board::Capture capture(At("c.wav"));
    capture.Write(44100, chirp.data(), chirp.size());
  }
  struct Case { std::string arguments; int status; std::string said; };
  const std::string png = " --png " + At("out.png");
  const std::vector<Case> cases = {
      {"--help", 0, ""},
      {"--version", 0, ""},
      {At("c.wav") + png + " --from abc", 2, "--from abc"},
      {At("c.wav") + png + " --top-hz 2k --to 0.1", 0, ""},
      {At("c.wav") + png + " --top-hz 1e-12", 2, "--top-hz"},
      {At("c.wav") + png + " --to inf", 2, "--to inf"},
      {At("c.wav") + png + " --from -1", 2, "--from -1"},
      {At("c.wav") + png + " --size 10x10", 2, "--size"},
      {At("c.wav") + " --bogus", 2, "bogus"},
      {At("c.wav") + png + " --to 1e16", 2, "--to 1e16"},
      {At("c.wav") + png + " --from 1000000 --to 1000001", 1, "--from 1000000: past the end of"},
      {At("c.wav") + png + " --from 0.2 --to 0.1", 1, "--to 0.1: not after --from 0.2"},
      {"--measure", 2, "give one FILE.wav"},
      {"a.wav b.wav", 2, "give one FILE.wav"},
      {At("c.wav") + " --measure --to 0.2", 0, "verdict "},
      {At("c.wav") + " --measure --window kaiser", 2, "--window kaiser: not blackman-harris"},
      {At("c.wav") + " --measure --fft-size 1000", 2, "--fft-size 1000: not a power of two"},
      {At("c.wav") + " --measure --averages 0", 2, "--averages 0"},
      {At("c.wav") + " --measure --tone 0", 2, "--tone 0: not a frequency above 0 Hz"},
      {At("c.wav") + " --measure --tone 1k", 0, "verdict "},
      {At("c.wav") + " --measure --band 5k:1k", 2, "--band 5k:1k"},
      {At("c.wav") + " --measure --band 30k:40k", 1, "--band 30000:40000: above half the rate"},
      // Never clamped in silence: the figures would not be of the band asked for.
      {At("c.wav") + " --measure --band 0:30000", 1, "--band 0:30000: above half the rate of " + At("c.wav") + " (22050 Hz)"},
      {At("c.wav") + " --measure --band 0:22050", 0, "band_high 22050 Hz"},
      {At("c.wav") + " --json", 2, "--json goes with --measure"},
      {At("c.wav") + png + " --spectrum --band audio --window hann", 0, ""},
      {At("c.wav") + " --measure" + png, 2, "not both"},
      {At("c.wav") + " --measure --channel 0", 2, "--channel 0: not a whole number from 1"},
      {At("c.wav") + " --measure --channel 2", 1, "no channel 2: the file has 1"},
      {At("c.wav") + png + " --overlay " + At("c.wav"), 0, ""},
      {At("c.wav") + png + " --overlay " + At("none.wav"), 1, "none.wav: No such file"},
      {At("c.wav") + " --measure --overlay " + At("c.wav"), 2, "--overlay goes with the window or --png"},
      {At("c.wav") + " --spectrum-csv " + At("s.csv") + " --overlay " + At("none.wav"), 2, "--overlay goes with the window or --png"},
  };
  for (const Case &row : cases) {
    const std::string command = std::string(FRELISK_SCOPE) + " " + row.arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) said.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), row.status) << row.arguments << ": " << said;
    EXPECT_NE(said.find(row.said), std::string::npos) << row.arguments << ": " << said;
  }
}

// Every state of the window takes every mouse and key action without harm.
TEST_F(Scope, TheWindowSurvivesEveryActionInEveryState) {
  std::ofstream(At("text.wav")) << "not a WAV at all, not even close";
  std::ofstream(At("empty.wav"));
  ASSERT_EQ(mkfifo(At("fifo.wav").c_str(), 0600), 0);
  {
    board::Capture capture(At("good.wav"));
    capture.Write(44100, chirp.data(), chirp.size());
  }
  // The change in then is made once the window has the file open, and said is a part of the
  // message that the next Poll must lead to.
  struct Case { std::string path; std::function<void()> then; const char *said; };
  // The two rows on good.wav run in order on one file: the first cuts it to 10 bytes of data, 5
  // samples, and the second opens what is left and deletes it.
  const std::vector<Case> cases = {
      {At("later.wav"), [] {}, "Waiting for"},
      {At("no/such/folder/c.wav"), [] {}, "the folder does not exist"},
      {At("text.wav"), [] {}, "not a WAV file"},
      {At("empty.wav"), [] {}, "Waiting for"},
      {At("fifo.wav"), [] {}, "not a regular file"},
      {"", [] {}, "No capture is open"},
      {"/dev/zero", [] {}, "not a regular file"},
      {At("good.wav"), [&] { std::filesystem::resize_file(At("good.wav"), 44 + 10); }, "shorter than what was read"},
      {At("good.wav"), [&] { std::filesystem::remove(At("good.wav")); }, "Waiting for"},
  };
  for (const Case &row : cases) {
    ScopeWindow window(QString::fromStdString(row.path));
    window.resize(800, 500);
    window.show();
    QWidget *canvas = window.findChild<QWidget *>("Canvas");
    // Changed first and polled after, so that the message checked is the one for the new state,
    // and the actions below meet that state.
    row.then();
    window.Poll();
    EXPECT_NE(window.Message().indexOf(row.said), -1) << row.path << ": " << window.Message().toStdString();
    if (row.path != At("good.wav")) {
      EXPECT_EQ(window.Status().indexOf("16-bit"), -1) << row.path << ": no format it does not know";
    }
    for (int x = 0; x < canvas->width(); x += 37)
      for (int y = 0; y < canvas->height(); y += 29) QTest::mouseMove(canvas, QPoint(x, y));
    // A drag that begins near the top of the canvas and ends to the left and further down, so it
    // runs backwards in x.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(300, 20));
    QTest::mouseMove(canvas, QPoint(100, 200));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(100, 200));
    // 120 is one notch of a common wheel and 960 eight of them. Shift goes with +960 alone; the
    // other three come without a modifier.
    for (const int delta : {120, -120, 960, -960}) {
      QWheelEvent wheel(QPointF(300, 150), canvas->mapToGlobal(QPointF(300, 150)), {}, QPoint(0, delta), Qt::NoButton,
                        delta > 200 ? Qt::ShiftModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(canvas, &wheel);
    }
    // One window takes all the keys in turn, so each acts on what the earlier ones left. S is
    // pressed twice: the marker keys, Period, D and Comma, come between the two, when the view has
    // been switched, and H and T come there as well.
    for (const int key : {Qt::Key_Plus, Qt::Key_Minus, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End, Qt::Key_F,
                          Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_BracketLeft, Qt::Key_BraceRight, Qt::Key_A, Qt::Key_0,
                          Qt::Key_V, Qt::Key_1, Qt::Key_2, Qt::Key_S, Qt::Key_W, Qt::Key_Z, Qt::Key_G, Qt::Key_B, Qt::Key_M,
                          Qt::Key_Period, Qt::Key_D, Qt::Key_Comma, Qt::Key_R, Qt::Key_T, Qt::Key_L, Qt::Key_H, Qt::Key_S,
                          Qt::Key_Escape, Qt::Key_N, Qt::Key_P})
      QTest::keyClick(&window, static_cast<Qt::Key>(key));
    window.Poll();
  }
}

TEST_F(Scope, TheReadoutFollowsTheViewTellsSamplesApartAndClearsOnLeave) {
  // Each code equals its index, so neighbouring samples never read alike. 44100 stays below 65536,
  // so the cast does not wrap.
  const std::vector<uint16_t> ramp = [] {
    std::vector<uint16_t> codes(44100);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint16_t>(i);
    return codes;
  }();
  {
    board::Capture capture(At("fast.wav"));
    // At 4.41 MHz the 44100 samples last 10 ms and lie about 0.23 microseconds apart, so a time
    // shown with too few digits would make two of them look the same.
    capture.Write(4410000, ramp.data(), ramp.size());
  }
  ScopeWindow window(QString::fromStdString(At("fast.wav")));
  window.resize(1280, 600);
  window.show();
  QWidget *canvas = window.findChild<QWidget *>("Canvas");
  const QRect waveform = Layout::For(canvas->size()).waveform;
  QTest::keyClick(&window, Qt::Key_F);
  // Zoomed in far enough, neighbouring pixels are neighbouring samples with distinct times.
  for (int i = 0; i < 12; ++i) QTest::keyClick(&window, Qt::Key_Plus);
  QTest::mouseMove(canvas, waveform.center());
  const QString here = window.Readout();
  // The pointer stays where it is and the view moves beneath it, so the readout has to be worked
  // out again without a mouse event.
  QTest::keyClick(&window, Qt::Key_Right);
  EXPECT_NE(window.Readout(), here) << "refreshed by the view's change";
  const QString right = window.Readout();
  QTest::mouseMove(canvas, waveform.center() + QPoint(300, 0));
  const QStringList a = right.split(' ', Qt::SkipEmptyParts), b = window.Readout().split(' ', Qt::SkipEmptyParts);
  // Guards the a[0] below, which is the time: the readout must have come out in at least four
  // words.
  ASSERT_GE(a.size(), 4);
  EXPECT_NE(a[0], b[0]) << "two samples, two times: " << right.toStdString() << " / " << window.Readout().toStdString();
  // Sent by hand, since the simulated mouse moves stay on the canvas and do not make it leave.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(canvas, &leave);
  EXPECT_EQ(window.Readout(), "");
}

} // namespace

namespace {

class Measurements : public Scope {};

} // namespace

namespace {

// Bursts of chirp a period apart, with quiet between them, as Play Once played again and again.
TEST_F(Scope, FollowRollsAtTheLengthChosenAndATriggerHoldsARepeatingSignalStill) {
  constexpr int64_t kPeriod = 11025;  // 0.25 s: a 0.2 s chirp and 0.05 s of its centre code
  TARBWave wave;
  // A quarter second made for 35280 Hz is 8820 codes. Written at 44100 Hz they last 0.2 s.
  GenerateChirp(wave, 880, 220, 35280);
  std::vector<uint16_t> burst(wave.Data(), wave.Data() + wave.Length());
  // Fills up the period with 32767, just under the trigger level of 32767.5, so the quiet part
  // itself crosses nothing.
  burst.resize(kPeriod, 32767);
  std::vector<uint16_t> stream;
  for (int i = 0; i < 34; ++i) stream.insert(stream.end(), burst.begin(), burst.end());
  // Written up to the middle of a burst, so that the window looks back from there when armed.
  board::Capture capture(At("live.wav"));
  // 17 * 11025 / 2 is 93712 samples, eight and a half periods. The two edges below write 12
  // periods each, which comes to 32.5 in all and stays within the 34 that were built.
  std::size_t written = 17 * kPeriod / 2;
  capture.Write(44100, stream.data(), written);
  ScopeWindow window(QString::fromStdString(At("live.wav")));
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(window.Following());
  QTest::keyClick(&window, Qt::Key_Plus);
  QTest::keyClick(&window, Qt::Key_Plus);
  EXPECT_TRUE(window.Following()) << "zooming while following rolls on";
  EXPECT_NEAR(window.VisibleSpan().Length(), 0.25, 1e-9);
  EXPECT_LE(window.VisibleSpan().to, window.File().Seconds());
  EXPECT_GT(window.VisibleSpan().to, window.File().Seconds() - 0.25 / 100) << "within a column of the newest sample";

  // 99 hundredths of the 0.25 s view. That is longer than a burst, so its later crossings cannot
  // fire, and a little shorter than a period, so the next burst can.
  QTest::keyClick(&window, Qt::Key_H);  // a hold-off of 0.2475 s
  // Each press of T moves on from off to rising to falling, so one press per row is enough; the
  // press after the loop turns it off again.
  for (const auto &[presses, edge] : {std::pair{1, "rising"}, std::pair{1, "falling"}}) {
    for (int i = 0; i < presses; ++i) QTest::keyClick(&window, Qt::Key_T);
    EXPECT_NE(window.Trigger().indexOf(edge), -1) << window.Trigger().toStdString();
    std::vector<int64_t> shown;
    for (int round = 0; round < 4; ++round) {
      // Whole periods are added, so the end of the file stays at the same point of a burst, and a
      // trigger that holds still must come back to the same place in a newer one.
      capture.Write(44100, stream.data() + written, 3 * kPeriod);
      written += 3 * kPeriod;
      window.Poll();
      const View view = window.VisibleSpan();
      EXPECT_NEAR(view.Length(), 0.25, 1e-4);
      EXPECT_LE(view.to, window.File().Seconds() + 1e-9);
      // The view starts a tenth of its length before the trigger. The length is one period here,
      // so 11025 / 10 = 1102 samples added to the start give the sample that fired.
      shown.push_back(std::llround(view.from * 44100) + kPeriod / 10);  // the trigger's sample
    }
    // Every view shows the same crossing of a newer burst.
    const auto codes = [&](int64_t at) { return window.File().Values(at - 1, 2); };
    for (std::size_t k = 0; k < shown.size(); ++k) {
      EXPECT_EQ(shown[k] % kPeriod, shown.back() % kPeriod) << edge << ", round " << k;
      if (k > 0) {
        EXPECT_GT(shown[k], shown[k - 1]);
      }
      const std::vector<double> pair = codes(shown[k]);
      ASSERT_EQ(pair.size(), 2u);
      // With the level at 32767.5 no code can equal it: 32767 is below and 32768 above, so each
      // pair falls clearly on one side or the other.
      if (std::string(edge) == "rising") EXPECT_TRUE(pair[0] <= 32767 && pair[1] >= 32768) << pair[0] << " " << pair[1];
      else EXPECT_TRUE(pair[0] >= 32768 && pair[1] <= 32767) << pair[0] << " " << pair[1];
    }
    EXPECT_LT(shown.back() % kPeriod, 300) << "at the first crossing of a burst";
    // Marked on the trace where it fired, at its level.
    EXPECT_NEAR(window.VisibleSpan().triggerAt * 44100, static_cast<double>(shown.back()), 1e-6);
    EXPECT_EQ(window.VisibleSpan().triggerLevel, 32767.5);
  }
  QTest::keyClick(&window, Qt::Key_T);
  EXPECT_NE(window.Trigger().indexOf("off"), -1);
  EXPECT_TRUE(std::isnan(window.VisibleSpan().triggerLevel));
}

// A chirp looped without a gap crosses the level again and again just before it
// repeats, within the hold-off's last hundredth: the trigger still holds still.
TEST_F(Scope, ATriggerHoldsAChirpLoopedWithoutAGapStill) {
  TARBWave wave;
  // The hold-off of 0.2475 s runs out 110 samples before the repeat. At close to 8000 Hz that
  // leaves about 20 cycles, each with a crossing that could fire in place of the one wanted.
  GenerateChirp(wave, 220, 8000, 44100);  // 0.25 s, ending fast
  const std::vector<uint16_t> chirpCodes(wave.Data(), wave.Data() + wave.Length());
  const auto period = static_cast<int64_t>(chirpCodes.size());
  board::Capture capture(At("loop.wav"));
  // A second and a half is there before the window opens, so it has a past to follow and to look
  // back into when the trigger is armed.
  for (int i = 0; i < 6; ++i) capture.Write(44100, chirpCodes.data(), chirpCodes.size());
  ScopeWindow window(QString::fromStdString(At("loop.wav")));
  window.resize(900, 600);
  window.show();
  QTest::keyClick(&window, Qt::Key_Plus);
  QTest::keyClick(&window, Qt::Key_Plus);  // following, a quarter second
  ASSERT_TRUE(window.Following());
  ASSERT_NEAR(window.VisibleSpan().Length(), 0.25, 1e-9);
  std::vector<int64_t> fired;
  for (int round = 0; round < 8; ++round) {
    // Armed before the first write of the loop, with the hold-off set ahead of the trigger, so
    // that even the first poll is held to both.
    if (round == 0) {
      QTest::keyClick(&window, Qt::Key_H);
      QTest::keyClick(&window, Qt::Key_T);
    }
    capture.Write(44100, chirpCodes.data(), chirpCodes.size());
    window.Poll();
    // The time is not finite while no trigger has fired, and rounding it would give a meaningless
    // sample.
    ASSERT_TRUE(std::isfinite(window.VisibleSpan().triggerAt)) << window.Trigger().toStdString();
    fired.push_back(std::llround(window.VisibleSpan().triggerAt * 44100));
  }
  for (const int64_t at : fired) EXPECT_EQ(at % period, fired.front() % period) << "the same point of every repeat";
}

TEST_F(Scope, TheFileMenuOpensRecentFilesAndKeysMoveTheSpectrogramsLevels) {
  for (const char *name : {"a.wav", "b.wav"}) {
    board::Capture capture(At(name));
    capture.Write(44100, chirp.data(), chirp.size());
  }
  {
    // The block destroys this window before the next is made, so the list of recent files has to
    // reach the second window through the settings.
    ScopeWindow window(QString::fromStdString(At("a.wav")));
    window.show();
    QTest::keyClick(&window, Qt::Key_V);         // signed samples: the user's way of showing
    QTest::keyClick(&window, Qt::Key_PageDown);  // a narrower band
    QTest::keyClick(&window, Qt::Key_T);         // a trigger
    QWidget *canvas = window.findChild<QWidget *>("Canvas");
    // Four notches up with Ctrl over the waveform zoom in on the codes.
    QWheelEvent zoomCodes(QPointF(300, 100), canvas->mapToGlobal(QPointF(300, 100)), {}, QPoint(0, 480), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &zoomCodes);
    const View before = window.VisibleSpan();
    // Make sure that the view really was changed; otherwise finding the defaults after the next
    // file opens would show nothing.
    ASSERT_GT(before.lowCode, 0);
    ASSERT_GT(before.topHz, 0);
    window.OpenByHand(QString::fromStdString(At("b.wav")));
    EXPECT_EQ(window.File().File().Path(), At("b.wav"));
    // Another file: a view of its own, with the user's way of showing it.
    const View after = window.VisibleSpan();
    EXPECT_EQ(after.lowCode, 0);
    EXPECT_EQ(after.highCode, 65535);
    EXPECT_NE(after.topHz, before.topHz);
    EXPECT_EQ(after.axis, Axis::kSigned);
    EXPECT_NE(window.Trigger().indexOf("off"), -1) << window.Trigger().toStdString();
  }
  // Deleted while it is still in the recent list, to see its entry kept but disabled.
  std::filesystem::remove(At("a.wav"));
  ScopeWindow window(QString::fromStdString(At("b.wav")));
  window.show();
  QMenu *recent = nullptr;
  for (QMenu *menu : window.findChildren<QMenu *>())
    if (menu->title() == "Open &Recent") recent = menu;
  ASSERT_NE(recent, nullptr);
  // The menu is not opened on screen, so its signal is raised by hand to have the entries filled
  // in as they would be when it is shown.
  QMetaObject::invokeMethod(recent, "aboutToShow");
  std::vector<std::pair<std::string, bool>> entries;
  for (QAction *action : recent->actions()) entries.emplace_back(action->text().toStdString(), action->isEnabled());
  const std::vector<std::pair<std::string, bool>> expected{{At("b.wav"), true}, {At("a.wav"), false}};
  EXPECT_EQ(entries, expected) << "newest first; a file that is gone cannot be chosen";

  QTest::keyClick(&window, Qt::Key_BracketLeft);
  EXPECT_EQ(window.VisibleSpan().lowDb, -130);
  // More presses than the range has room for, so the value ends at its limit, not at the sum of
  // the steps. The same holds for the lower level below, which stops at 20 - 10 = 10.
  for (int i = 0; i < 5; ++i) QTest::keyClick(&window, Qt::Key_BraceRight);
  EXPECT_EQ(window.VisibleSpan().highDb, 20) << "no higher than +20 dB";
  for (int i = 0; i < 30; ++i) QTest::keyClick(&window, Qt::Key_BracketRight);
  EXPECT_EQ(window.VisibleSpan().lowDb, 10) << "10 dB below the brightest at least";
}

// While following, new data changes the numbers at most once a second, so that they can
// be read; but what the user does shows at once, and the numbers always catch up.
TEST_F(Scope, MeasurementsWhileFollowingAreOfTheViewShown) {
  board::Capture capture(At("rolling.wav"));
  capture.Write(44100, chirp.data(), chirp.size());
  ScopeWindow window(QString::fromStdString(At("rolling.wav")));
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(window.Following());
  // Counted from 0, the third word of the text, after "in" and "view:", is the number of samples.
  const auto measured = [&] { return window.Measurements().section(' ', 2, 2).toLongLong(); };  // "in view: N samples"
  // The samples the view touches: the start rounded down, the end rounded up, both kept within the
  // file. A view from 0.1 to 0.2 s inside the file is 8820 - 4410 = 4410 samples.
  const auto shown = [&] {
    const View view = window.VisibleSpan();
    return std::min<int64_t>(window.File().Samples(), static_cast<int64_t>(std::ceil(view.to * 44100))) -
           std::max<int64_t>(0, static_cast<int64_t>(std::floor(view.from * 44100)));
  };
  for (int i = 0; i < 3; ++i) {  // the user's zoom, each right after the last
    // No polls and no waiting between the presses, so a limit of one update a second that also
    // applied to the user's own actions would show up here as an old number.
    QTest::keyClick(&window, Qt::Key_Plus);
    ASSERT_TRUE(window.Following());
    EXPECT_EQ(measured(), shown()) << window.Measurements().toStdString();
  }
  QTest::keyClick(&window, Qt::Key_Minus);
  capture.Write(44100, chirp.data(), chirp.size());  // the view rolls on; the numbers may wait
  window.Poll();
  // Pressed right after a poll that may have left the numbers behind: the key has to bring them up
  // to the view as it is now, new samples included.
  QTest::keyClick(&window, Qt::Key_Minus);
  EXPECT_EQ(measured(), shown()) << window.Measurements().toStdString();
  capture.Write(44100, chirp.data(), chirp.size() / 2);  // and once the data stops, they catch up
  window.Poll();
  // qWaitFor keeps the event loop running, which lets the window's timers act. Three seconds leave
  // ample time for an update due within one.
  EXPECT_TRUE(QTest::qWaitFor([&] { return measured() == shown(); }, 3000)) << window.Measurements().toStdString();
}

// A span longer than the window measures at once is analysed on a thread of its own, from
// its own read of the file: once shown, its figures are those of the analysis made here
// of the window's trace, for a span that starts well inside the file and is cut short.
TEST_F(Scope, ALongSpanAnalysedApartShowsWhatOneMadeAtOnceShows) {
  TARBWave wave;
  GenerateChirp(wave, 27.5, 28160, 4410000);
  {
    board::Capture capture(At("long.wav"));
    for (int i = 0; i < 6; ++i) capture.Write(4410000, wave.Data(), wave.Length());
  }
  ScopeWindow window(QString::fromStdString(At("long.wav")));
  window.resize(1280, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.VisibleSpan().topHz > 0 && !window.Measurements().isEmpty(); }, 20000));
  const View view = window.VisibleSpan();
  const auto [first, end] = scope::SamplesOf(window.File(), view.MeasuredFrom(), view.MeasuredTo());
  ASSERT_GT(first, scope::kMostPlotted);
  ASSERT_GT(end - first, scope::kMostPlotted);
  EXPECT_EQ(window.Measurements().toStdString(), scope::MeasurementsText(scope::PlottedAnalysis(window.File(), view, scope::kMostPlotted), false).toStdString());
}

TEST_F(Scope, TheWindowChoosesTheBandAndMeasuresBetweenItsCursors) {
  TARBWave wave;
  GenerateChirp(wave, 27.5, 28160, 4410000);
  {
    board::Capture capture(At("fast.wav"));
    for (int i = 0; i < 4; ++i) capture.Write(4410000, wave.Data(), wave.Length());
  }
  ScopeWindow window(QString::fromStdString(At("fast.wav")));
  window.resize(1280, 700);
  window.show();
  // A chirp up to 28.16 kHz at 4.41 MHz: the band that holds it, not 2.2 MHz, chosen
  // from an analysis made apart.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.VisibleSpan().topHz > 0; }, 10000));
  EXPECT_EQ(window.VisibleSpan().topHz, 50000);
  EXPECT_NE(window.Status().indexOf("4410000 Hz"), -1) << window.Status().toStdString();

  QWidget *canvas = window.findChild<QWidget *>("Canvas");
  const QRect waveform = Layout::For(canvas->size()).waveform;
  QTest::keyClick(&window, Qt::Key_F);
  QTest::mouseMove(canvas, QPoint(waveform.left() + waveform.width() / 4, waveform.center().y()));
  QTest::keyClick(&window, Qt::Key_1);
  QTest::mouseMove(canvas, QPoint(waveform.left() + waveform.width() / 2, waveform.center().y()));
  QTest::keyClick(&window, Qt::Key_2);
  const View view = window.VisibleSpan();
  EXPECT_NEAR(view.cursorB - view.cursorA, 0.25, 0.01);
  // A quarter of a second at 4.41 MHz is analysed apart, and shown once it is made.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.Measurements().startsWith("between the cursors: "); }, 10000)) << window.Measurements().toStdString();
  EXPECT_NE(window.Cursors().indexOf("Δt 0.25"), -1) << window.Cursors().toStdString();

  // Zoomed into the quiet start of a chirp, auto-scale shows its few codes.
  QTest::keyClick(&window, Qt::Key_Escape);
  for (int i = 0; i < 14; ++i) QTest::keyClick(&window, Qt::Key_Plus);
  QTest::keyClick(&window, Qt::Key_Home);
  QTest::keyClick(&window, Qt::Key_A);
  EXPECT_TRUE(window.Measurements().startsWith("in view: ")) << window.Measurements().toStdString();
  EXPECT_LT(window.VisibleSpan().highCode - window.VisibleSpan().lowCode, 100);
  QTest::keyClick(&window, Qt::Key_0);
  EXPECT_EQ(window.VisibleSpan().highCode - window.VisibleSpan().lowCode, 65535);
}

} // namespace

namespace {

// The spectrogram's colours span the view's levels, shown beside it; keys move them.
TEST_F(Measurements, TheSpectrogramsColoursSpanItsLevelsAsItsBarShows) {
  const Trace &trace = Captured(Tones(44100, 44100, {{16384, 1000}}));
  QImage image(1280, 800, QImage::Format_RGB32);
  const Layout layout = Layout::For(image.size());
  const QRect bar = layout.colourBar;
  // The tone at -6 dB, and far below it, the quantisation floor.
  const auto pixelsAt = [&](View view) {
    Render(image, trace, view);
    const Geometry geometry(layout.spectrogram, view, 2000);
    const int x = layout.spectrogram.center().x();
    return std::pair{image.pixel(x, static_cast<int>(geometry.YOfFrequency(1000))), image.pixel(x, static_cast<int>(geometry.YOfFrequency(1600)))};
  };
  View wide{0, 1, 2000};
  const auto [toneWide, floorWide] = pixelsAt(wide);
  // The bar runs from the darkest colour at the bottom to the brightest at the top. These two
  // colours then tell, in the narrow view, that a level lies outside the range.
  EXPECT_EQ(image.pixel(bar.center().x(), bar.bottom()), qRgb(68, 1, 84));
  EXPECT_EQ(image.pixel(bar.center().x(), bar.top()), qRgb(253, 231, 36));
  EXPECT_NE(floorWide, qRgb(68, 1, 84)) << "the floor is within -120 dB";
  View narrow = wide;
  // A range of 10 dB that leaves out both: the tone at about -6 dB lies above it and the floor
  // below it, so each takes the colour of its end of the bar.
  narrow.lowDb = -20;
  narrow.highDb = -10;
  const auto [toneNarrow, floorNarrow] = pixelsAt(narrow);
  EXPECT_EQ(toneNarrow, qRgb(253, 231, 36)) << "-6 dB is above the range";
  EXPECT_EQ(floorNarrow, qRgb(68, 1, 84)) << "the floor is below it";
  EXPECT_NE(toneWide, toneNarrow);
}

// In the spectrum view the readout is the plot's: its frequency across, its level in
// dBFS, as the axis says.
TEST_F(Measurements, TheSpectrumViewsReadoutIsThePlotsFrequencyAndLevel) {
  {
    board::Capture capture(At("tone.wav"));
    const std::vector<uint16_t> tone = Tones(44100, 44100, {{16384, 1000}});
    capture.Write(44100, tone.data(), tone.size());
  }
  ScopeWindow window(QString::fromStdString(At("tone.wav")));
  window.resize(1280, 800);
  window.show();
  QTest::keyClick(&window, Qt::Key_F);
  QTest::keyClick(&window, Qt::Key_S);
  ASSERT_TRUE(window.VisibleSpan().spectrum);
  QWidget *canvas = window.findChild<QWidget *>("Canvas");
  const QRect plot = Layout::For(canvas->size()).spectrogram;
  // The frequency at the right edge of the plot, from which a frequency is turned into a column:
  // 1000 / top of the width.
  const double top = TopHz(window.File(), window.VisibleSpan());
  const int x = plot.left() + static_cast<int>(1000 / top * plot.width());
  QTest::mouseMove(canvas, QPoint(x, plot.center().y()));
  // Three spaces part the frequency from the level; within each, one space parts the number from
  // its unit.
  const QStringList said = window.Readout().split(QStringLiteral("   "));
  ASSERT_EQ(said.size(), 2) << window.Readout().toStdString();
  EXPECT_NEAR(said[0].section(' ', 0, 0).toDouble(), 1000, top / plot.width());
  EXPECT_TRUE(said[1].endsWith(QStringLiteral(" dBFS"))) << said[1].toStdString();
  // The bins under the pointer, as drawn: the tone's level, less at most the Hann
  // window's loss between bins (1.42 dB); nothing of the hidden spectrogram.
  const double level = said[1].section(' ', 0, 0).toDouble();
  // Half of full scale is -6.02 dBFS, so the level must lie between about -7.45 and -6.01.
  EXPECT_LE(level, 20 * std::log10(0.5) + 0.01);
  EXPECT_GE(level, 20 * std::log10(0.5) - 1.43);
}

// One span, one set of figures: the window's footer and its spectrum plot say what
// --measure prints, to the digits they show. On the plot, the marker goes from peak to
// peak and the delta marker measures between them; the spectrum exported is the one shown.
TEST_F(Measurements, TheViewTheFooterAndMeasureGiveOneSpansFiguresAndTheSpectrumIsExported) {
  const std::string path = At("spur.wav");
  {
    board::Capture capture(path);
    // 1.6384 is a ten-thousandth of 16384, and 20 * log10(0.0001) = -80 dB, which the figure for
    // sfdr has to give back.
    const std::vector<uint16_t> tone = Tones(44100, 44100, {{16384, 1000.37}, {1.6384, 1060}});  // a spur 80 dB down
    capture.Write(44100, tone.data(), tone.size());
  }
  const auto [status, printed] = RunCommand(std::string(FRELISK_SCOPE) + " " + path + " --measure");
  ASSERT_EQ(status, 0) << printed;
  // Puts a line break ahead of the first line too, the same form in which the header of the
  // exported file is gathered below, so that Figure can read both.
  const std::string measured = '\n' + printed;
  ScopeWindow window(QString::fromStdString(path));
  window.resize(1280, 800);
  window.show();
  QTest::keyClick(&window, Qt::Key_F);
  QTest::keyClick(&window, Qt::Key_S);
  const QString footer = window.Measurements().section('\n', 1, 1);
  const QString plot = FigureLines(PlottedAnalysis(window.File(), window.VisibleSpan())).join(' ');
  for (const auto &[name, label] : {std::pair{"sinad", "SINAD "}, {"sfdr", "SFDR "}, {"enob", "ENOB "}, {"fundamental_level", "at "}}) {
    const double value = Figure(measured, name);
    ASSERT_TRUE(std::isfinite(value)) << name << " in " << printed;
    // Rounded to the two decimals shown and compared as text, so that both places must agree with
    // the printed value digit for digit.
    const QString shown = label + QString::number(value, 'f', 2);
    EXPECT_NE(footer.indexOf(shown), -1) << shown.toStdString() << " in the footer: " << footer.toStdString();
    EXPECT_NE(plot.indexOf(shown), -1) << shown.toStdString() << " on the plot: " << plot.toStdString();
  }
  EXPECT_NEAR(Figure(measured, "sfdr"), 80, 1);

  QWidget *canvas = window.findChild<QWidget *>("Canvas");
  const QRect rect = Layout::For(canvas->size()).spectrogram;
  const double top = TopHz(window.File(), window.VisibleSpan());
  // The pointer starts at 1030 Hz, between the tone and the spur, so the next peak up and the next
  // peak down are different ones.
  QTest::mouseMove(canvas, QPoint(rect.left() + static_cast<int>(1030 / top * rect.width()), rect.center().y()));
  QTest::keyClick(&window, Qt::Key_Period);
  const QRegularExpression marker(QStringLiteral("M ([0-9.]+) Hz")), delta(QStringLiteral("Δ (-?[0-9.]+) Hz (-?[0-9.]+) dB"));
  // NAN stands for a readout that does not match, and EXPECT_NEAR fails on it, so a missing marker
  // cannot pass unnoticed.
  const auto hz = [&](const QRegularExpression &pattern, int group) {
    const auto match = pattern.match(window.Readout());
    return match.hasMatch() ? match.captured(group).toDouble() : NAN;
  };
  EXPECT_NEAR(hz(marker, 1), 1060, 3) << "the spur, the next peak above the pointer: " << window.Readout().toStdString();
  // D fixes the reference at the spur, and Comma then takes the marker down to the tone. From 1060
  // to 1000.37 Hz is -59.63 Hz, and from the spur to the tone the level rises by 80 dB.
  QTest::keyClick(&window, Qt::Key_D);
  QTest::keyClick(&window, Qt::Key_Comma);
  EXPECT_NEAR(hz(marker, 1), 1000.37, 3) << "the tone, the next peak below: " << window.Readout().toStdString();
  EXPECT_NEAR(hz(delta, 1), -60, 6) << window.Readout().toStdString();
  EXPECT_NEAR(hz(delta, 2), 80, 1.5) << window.Readout().toStdString();

  window.ExportSpectrum(QString::fromStdString(At("spectrum")));
  std::ifstream csv(At("spectrum.csv"));
  std::string line, header;
  std::vector<std::pair<double, double>> bins;
  while (std::getline(csv, line)) {
    // Lines starting with "# " carry the figures and lines starting with a digit carry a bin; the
    // line of column names is neither and is passed over.
    if (line.starts_with("# ")) header += '\n' + line.substr(2);
    else if (std::isdigit(static_cast<unsigned char>(line[0])))
      bins.emplace_back(std::strtod(line.c_str(), nullptr), std::strtod(line.c_str() + line.find(',') + 1, nullptr));
  }
  EXPECT_EQ(Figure(header, "sinad"), Figure(measured, "sinad"));
  // A real transform of n samples has n / 2 + 1 bins, both ends included: 513 for 1024.
  EXPECT_EQ(static_cast<double>(bins.size()), Figure(header, "fft_size") / 2 + 1);
  const auto strongest = std::max_element(bins.begin(), bins.end(), [](auto a, auto b) { return a.second < b.second; });
  // Guards the reading through strongest, which is the end iterator if no bin was read.
  ASSERT_NE(strongest, bins.end());
  EXPECT_NEAR(strongest->first, 1000.37, Figure(header, "rbw"));
  EXPECT_NEAR(strongest->second, 20 * std::log10(0.5), 1);
}

// --json, of every verdict, is valid JSON that holds what --measure prints: each figure's
// value (null where it is not finite, the word where it is one) and unit, in its order.
TEST_F(Measurements, EveryJsonMeasurementParsesAndHoldsWhatMeasurePrints) {
  constexpr int kRate = 44100;
  std::vector<uint16_t> sweep(kRate);
  for (int i = 0; i < kRate; ++i)
    sweep[static_cast<std::size_t>(i)] = static_cast<uint16_t>(32768 + std::lround(16000 * std::sin(2 * M_PI * (100.0 * i / kRate + 4950.0 * i / kRate * i / kRate))));
  const struct {
    const char *verdict;
    std::vector<uint16_t> codes;
    std::string options;
  } cases[] = {
      {"tone", Tones(kRate, kRate, {{16384, 997}, {16, 1994}}), ""},
      {"tone", Tones(kRate, kRate, {{16384, 997}}), " --max-hold --window hann --from 0.1 --to 0.6"},
      {"two_tones", Tones(kRate, kRate, {{16000, 60}, {4000, 7000}}), ""},
      {"two_tones", Tones(kRate, kRate, {{8000, 19000}, {8000, 20000}}), ""},
      {"sweep", sweep, ""},
      {"tone_outside_band", Tones(kRate, kRate, {{16384, 15}}), " --band audio"},
      {"no_tone", [] {
         std::mt19937 random(5);
         std::normal_distribution<double> noise(32768, 3000);
         std::vector<uint16_t> codes(kRate);
         for (uint16_t &c : codes) c = static_cast<uint16_t>(std::clamp(std::lround(noise(random)), 0L, 65535L));
         return codes;
       }(), ""},
      {"no_signal", std::vector<uint16_t>(kRate, 40000), ""},
      {"too_few_samples", Tones(kRate, 10, {{16384, 997}}), ""},
  };
  for (const auto &c : cases) {
    const std::string path = At(std::string(c.verdict) + std::to_string(files++) + ".wav");
    {
      board::Capture capture(path);
      capture.Write(kRate, c.codes.data(), c.codes.size());
    }
    const std::string command = std::string(FRELISK_SCOPE) + " " + path + " --measure" + c.options;
    const auto [status, lines] = RunCommand(command);
    const auto [jsonStatus, json] = RunCommand(command + " --json");
    ASSERT_EQ(status, 0) << lines;
    ASSERT_EQ(jsonStatus, 0) << json;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << ": " << json;
    const QJsonObject values = document.object(), units = values.value("units").toObject();
    EXPECT_EQ(values.value("verdict").toString().toStdString(), c.verdict) << json;
    EXPECT_FALSE(values.value("verdict_text").toString().isEmpty()) << json;
    std::istringstream printed(lines);
    int count = 0;
    for (std::string name, value, unit; printed >> name >> value >> unit; ++count) {
      const QString key = QString::fromStdString(name);
      EXPECT_EQ(units.value(key).toString().toStdString(), unit) << name << " in " << json;
      const QJsonValue member = values.value(key);
      char *end = nullptr;
      const double number = std::strtod(value.c_str(), &end);
      if (*end != '\0') EXPECT_EQ(member.toString().toStdString(), value) << name << " in " << json;
      else if (std::isfinite(number)) EXPECT_EQ(member.toDouble(), number) << name << " in " << json;
      else EXPECT_TRUE(member.isNull()) << name << " in " << json;
    }
    EXPECT_GT(count, 10) << lines;
    EXPECT_EQ(units.size(), count) << json;
    EXPECT_EQ(values.size(), count + 2) << "the figures, the verdict's text and the units: " << json;
  }
}

// The level axis in every unit, of 16-bit, 24-bit and float values: round values, each
// at the level it names, in order, never crowded.
TEST(LevelAxis, LabelsAreRoundAndStandWhereTheyName) {
  const QRect waveform(84, 62, 1120, 300);
  struct Row { SampleFormat format; double low, high; };
  // The last format also has a pair of voltages: -1 stands for 0 V and +1 for 10 V.
  const SampleFormat k16{}, k24{false, 24}, kFloat{true, 32}, kVolts{true, 32, std::array<double, 2>{0, 10}};
  for (const Row &row : {Row{k16, 0.0, 65535.0}, Row{k16, 30000.0, 40000.0}, Row{k16, 32780.0, 32785.0}, Row{k24, 0, 16777215},
                         Row{k24, 8388600, 8388620}, Row{kFloat, -1, 1}, Row{kFloat, 0.1, 0.1001}, Row{kVolts, -1, 1}, Row{kVolts, 0.2, 0.21}}) {
    // WithFormat comes first, and the row's own limits then replace the levels it gives.
    View view = WithFormat({}, row.format);
    view.lowCode = row.low;
    view.highCode = row.high;
    const double zero = row.format.Zero(), full = row.format.FullScale();
    for (const Axis axis : {Axis::kCodes, Axis::kSigned, Axis::kFraction, Axis::kDbfs, Axis::kVolts}) {
      view.axis = axis;
      const std::vector<LevelTick> ticks = LevelTicks(view, waveform);
      if (axis != Axis::kDbfs) {
        // The volts axis has no labels when the format has no voltages; the other axes in this
        // check must have at least one, however narrow the range is.
        EXPECT_EQ(ticks.empty(), axis == Axis::kVolts && !row.format.volts) << row.low << ".." << row.high;
      }
      // The value each tick names, in the axis's unit.
      const auto shown = [&](double code) {
        switch (axis) {
        case Axis::kSigned: return code - zero;
        case Axis::kFraction: return (code - zero) / full;
        case Axis::kVolts: return row.format.volts ? (*row.format.volts)[0] + ((code - zero) / full + 1) / 2 * ((*row.format.volts)[1] - (*row.format.volts)[0]) : NAN;
        default: return code;
        }
      };
      for (const LevelTick &tick : ticks) {
        const std::string what = tick.text.toStdString() + " between " + std::to_string(row.low) + " and " + std::to_string(row.high);
        EXPECT_TRUE(tick.code >= row.low && tick.code <= row.high) << what;
        const double named = tick.text.section(' ', 0, 0).toDouble();
        if (axis != Axis::kDbfs) {
          EXPECT_NEAR(named, shown(tick.code), 1e-12 * std::max(1.0, std::abs(named))) << what;
        }
        // Minus infinity names the zero level itself and cannot go through the power below. The
        // other labels are whole decibels and may stand on either side of zero: -20 dBFS is a
        // tenth of full scale away from it.
        if (axis == Axis::kDbfs && tick.text != "-inf dBFS") {
          EXPECT_EQ(named, std::round(named)) << what;
          EXPECT_NEAR(std::abs(tick.code - zero), full * std::pow(10, named / 20), 1e-6 * full) << what;
        }
        if (axis != Axis::kDbfs && ticks.size() > 1) {
          // The first two ticks give the step. std::remainder measures to the nearest multiple, so
          // a value just under a multiple gives a small difference, where fmod would give nearly a
          // whole step.
          const double step = std::abs(shown(ticks[1].code) - shown(ticks[0].code));
          EXPECT_NEAR(std::remainder(named, step), 0, 1e-9 * std::max(step, std::abs(named))) << what << ": a multiple of the step " << step;
        }
      }
      // All pairs are compared, not just neighbours in the list, so the check does not depend on
      // the order of the ticks.
      for (std::size_t i = 0; i < ticks.size(); ++i)
        for (std::size_t j = i + 1; j < ticks.size(); ++j)
          EXPECT_GE(std::abs(Geometry(waveform, view).YOfCode(ticks[i].code) - Geometry(waveform, view).YOfCode(ticks[j].code)), 12)
              << ticks[i].text.toStdString() << " and " << ticks[j].text.toStdString();
    }
  }
}

// What the figures are, said in words on the plot and under the view: a sweep and where
// it runs, whose window's leakage hides the noise, ENOB of a narrowed band, a tone outside
// the band, intermodulation under the noise.
TEST_F(Measurements, TheFiguresSayWhatTheyAre) {
  std::vector<uint16_t> sweep(44100);
  for (std::size_t j = 0; j < sweep.size(); ++j) {
    const double t = static_cast<double>(j) / 44100;
    sweep[j] = static_cast<uint16_t>(std::lround(32768 + 16384 * std::sin(2 * M_PI * (1000 * t + 4 * t * t))));  // 1000 to 1008 Hz
  }
  struct Row {
    std::vector<uint16_t> codes;
    dsp::Window window;
    int size;
    double bandLow, bandHigh;
    QString said;
  };
  const std::vector<uint16_t> tone = Tones(44100, 44100, {{16384, 997.3}});
  const std::vector<Row> rows = {
      {sweep, dsp::Window::kBlackmanHarris, 0, 0, 0, QStringLiteral("a swept tone, from 1000.00 Hz to 1008.00 Hz: no tone figures")},
      {tone, dsp::Window::kFlatTop, 8192, 0, 0, QStringLiteral("no noise figures: the flat-top window's leakage of the tone covers the band")},
      {tone, dsp::Window::kBlackmanHarris, 0, 0, 2000, QStringLiteral("of the band")},
      {Tones(44100, 44100, {{16384, 15}}), dsp::Window::kBlackmanHarris, 0, 20, 20000, QStringLiteral("15.00 Hz at -6.02 dBFS, outside the band 20 Hz to 20 kHz")},
      // Two exact tones, rounded: their products lie under the rounding's noise.
      {Tones(44100, 44100, {{8000, 19000.3}, {8000, 20000.7}}), dsp::Window::kBlackmanHarris, 0, 0, 0,
       QStringLiteral("IMD (CCIF) below the noise: < -")},
  };
  for (const Row &row : rows) {
    const Trace &trace = Captured(row.codes);
    View view = WithFormat({0, 1}, trace.Format());
    view.analysis.window = row.window;
    view.analysis.size = row.size;
    view.analysis.bandLow = row.bandLow;
    view.analysis.bandHigh = row.bandHigh;
    const QString lines = FigureLines(PlottedAnalysis(trace, view)).join('\n');
    EXPECT_NE(lines.indexOf(row.said), -1) << lines.toStdString();
  }
  // The program's own chirp, one of it as the trigger's recipe shows it: a sweep down,
  // within the band it glides over (its raised-cosine envelope fades its ends).
  const Trace &one = Captured(chirp);
  const Analysis a = PlottedAnalysis(one, WithFormat({0, 0.25}, one.Format()));
  ASSERT_EQ(a.figures.verdict, dsp::Verdict::kSweep) << FigureLines(a).join(' ').toStdString();
  EXPECT_GT(a.figures.sweepFromHz, a.figures.sweepToHz);
  EXPECT_LE(a.figures.sweepFromHz, 880);
  EXPECT_GE(a.figures.sweepToHz, 220);
}

TEST_F(Measurements, TheSpectrumViewMarksTheTonesLevelAndFrequency) {
  const Trace &trace = Captured(Tones(44100, 44100, {{16384, 1000}}));
  QImage image(1280, 800, QImage::Format_RGB32);
  View view{0, 1, 2000};
  view.spectrum = true;
  Render(image, trace, view);
  const QRect rect = Layout::For(image.size()).spectrogram;
  // The marker: a dot of its own colour where the tone is.
  double sumX = 0, sumY = 0;
  int dots = 0;
  // Adds up the dot's pixels to find its centre. The search keeps to the top 40 rows and to 20
  // columns either side of the middle, where 1000 of 2000 Hz falls, so that the same colour
  // elsewhere does not pull the mean away.
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (image.pixel(x, y) == 0xFFFFD060 && y < rect.top() + 40 && std::abs(x - (rect.left() + rect.width() / 2)) < 20) {
        sumX += x;
        sumY += y;
        ++dots;
      }
  ASSERT_GT(dots, 0);
  EXPECT_NEAR(sumX / dots, rect.left() + 1000.0 / 2000 * rect.width(), 3);
  // The plot spans 180 dB from top to bottom, so -6.02 dB lies at a thirtieth of the height: about
  // 10 pixels of 300.
  EXPECT_NEAR(sumY / dots, rect.top() + 20 * std::log10(0.5) / -180 * rect.height(), 3);
}

} // namespace

namespace {

// Random colours broken by flat stretches (where the Sub filter leaves zeros), in
// pictures of an odd and an even number of rows, one of a single pixel: each reads back
// pixel for pixel, the two halves compressed apart making one stream.
TEST_F(Scope, APictureWrittenAsPngReadsBackPixelForPixel) {
  std::mt19937 random(5);
  for (const QSize size : {QSize(1, 1), QSize(1281, 801), QSize(200, 4)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, (x / 37 + y) % 3 == 0 ? 0xFF101418u : 0xFF000000u | (random() & 0xFFFFFFu));
    const QString path = QString::fromStdString(At("picture.png"));
    ASSERT_TRUE(scope::WritePng(image, path));
    const QImage read(path);
    ASSERT_EQ(read.size(), size);
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), image);
  }
  EXPECT_FALSE(scope::WritePng(QImage(QSize(10, 10), QImage::Format_RGB32), QString::fromStdString(At("no/such/folder.png"))));
}

TEST_F(Scope, TheViewAndWhatIsMeasuredAreExported) {
  {
    board::Capture capture(At("c.wav"));
    capture.Write(44100, chirp.data(), chirp.size());
  }
  ScopeWindow window(QString::fromStdString(At("c.wav")));
  window.resize(900, 600);
  // Shows the whole capture, so the span exported below must equal the chirp from its first code
  // to its last.
  QTest::keyClick(&window, Qt::Key_F);
  window.SaveView(QString::fromStdString(At("view.png")));
  EXPECT_FALSE(QImage(QString::fromStdString(At("view.png"))).isNull());

  window.ExportSpan(QString::fromStdString(At("span.wav")));
  Trace exported;
  ASSERT_TRUE(exported.Open(At("span.wav"))) << exported.File().Error();
  exported.Refresh();
  EXPECT_EQ(exported.Rate(), 44100);
  // Compared code by code and exactly: an export to WAV must not scale or round the samples.
  EXPECT_EQ(exported.Values(0, exported.Samples()), std::vector<double>(chirp.begin(), chirp.end()));

  window.ExportSpan(QString::fromStdString(At("span.csv")));
  std::ifstream csv(At("span.csv"));
  std::string header, first, second;
  std::getline(csv, header);
  std::getline(csv, first);
  std::getline(csv, second);
  EXPECT_EQ(header, "time_s,code");
  EXPECT_EQ(first, "0," + std::to_string(chirp[0]));
  // The second sample is at 1 / 44100 s, written with twelve significant digits.
  EXPECT_EQ(second, "2.26757369615e-05," + std::to_string(chirp[1]));

  // A name typed without an extension gets the one its filter implies.
  window.SaveView(QString::fromStdString(At("typed")));
  EXPECT_FALSE(QImage(QString::fromStdString(At("typed.png"))).isNull());
  EXPECT_NE(window.Message().indexOf("typed.png"), -1) << window.Message().toStdString();
  // The same bare name is used with both filters, so the extension can come from nowhere but the
  // filter.
  window.ExportSpan(QString::fromStdString(At("typed")), QStringLiteral("CSV files (*.csv)"));
  EXPECT_TRUE(std::filesystem::exists(At("typed.csv")));
  window.ExportSpan(QString::fromStdString(At("typed")), QStringLiteral("WAV files (*.wav)"));
  EXPECT_TRUE(std::filesystem::exists(At("typed.wav")));

  // The folder does not exist, so the file cannot be created; the failure has to end up in the
  // window's message.
  window.ExportSpan(QString::fromStdString(At("no/such/folder/x.wav")));
  EXPECT_NE(window.Message().indexOf("cannot write"), -1) << window.Message().toStdString();
}

} // namespace

namespace {

// The board's analog output over its codes: drawn in its own colour, time-aligned, on
// the codes' scale, and measured beside them; in the window and headless alike.
TEST_F(Measurements, TheAnalogOutputIsDrawnOverTheCodesAndMeasuredBesideThem) {
  std::vector<uint16_t> codes(48000);
  for (std::size_t n = 0; n < codes.size(); ++n) codes[n] = static_cast<uint16_t>(std::lround(32768 + 30000 * std::sin(2 * M_PI * 1000 * n / 48000.0)));
  const Trace &trace = Captured(codes, 48000);
  board::AnalogSettings settings;
  settings.hold = true;
  {
    board::AnalogOutput analog(At("analog.wav"), settings);
    analog.Write(48000, codes.data(), codes.size());
  }
  const QRgb overlay = 0xFFFF9A40;
  const auto overlaid = [&](const QImage &image) {
    const QRect waveform = Layout::For(image.size()).waveform;
    int pixels = 0;
    for (int y = waveform.top(); y <= waveform.bottom(); ++y)
      for (int x = waveform.left(); x <= waveform.right(); ++x) pixels += image.pixel(x, y) == overlay ? 1 : 0;
    return pixels;
  };
  // Headless: a millisecond, two samples of the hold's staircase a code each.
  Trace analog;
  ASSERT_TRUE(analog.Open(At("analog.wav")));
  analog.Refresh();
  QImage image(800, 500, QImage::Format_RGB32);
  Render(image, trace, WithFormat({0.5, 0.501}, trace.Format()), kAllParts, nullptr, {}, &analog);
  EXPECT_GT(overlaid(image), 100);
  Render(image, trace, WithFormat({0.5, 0.501}, trace.Format()));
  EXPECT_EQ(overlaid(image), 0);
  // Time-aligned: in the middle of a code's step the held output is that code's value;
  // and drawn on the codes' scale of full scale.
  for (const std::size_t n : {12000u, 24001u, 36002u})
    EXPECT_NEAR(analog.Values(static_cast<int64_t>(n) * 8 + 4, 1).front(), (codes[n] - 32768) / 32768.0, 2e-3) << "code " << n;
  // The overlay's figures count the band the trace's show, to half the codes' rate, not
  // half the analog output's; its spectrum is drawn in its colour over the trace's.
  View spectrum = WithFormat({0, 1}, trace.Format());
  spectrum.spectrum = true;
  const Analysis over = OverlaidAnalysis(analog, spectrum, PlottedAnalysis(trace, spectrum));
  ASSERT_GT(analog.Rate(), 48000);
  EXPECT_EQ(over.spectrum.settings.bandHigh, 24000);
  EXPECT_NEAR(over.figures.hz, 1000, 0.01);
  Render(image, trace, spectrum, kAllParts, nullptr, {}, &analog);
  const QRect plot = Layout::For(image.size()).spectrogram;
  int drawn = 0;
  for (int y = plot.top(); y <= plot.bottom(); ++y)
    for (int x = plot.left(); x <= plot.right(); ++x) drawn += image.pixel(x, y) == overlay ? 1 : 0;
  EXPECT_GT(drawn, 100);
  const View onScale = OnScaleOf(WithCodes(WithFormat({}, trace.Format()), 16384, 49152), analog.Format());
  EXPECT_EQ(onScale.lowCode, -0.5);
  EXPECT_EQ(onScale.highCode, 0.5);

  ScopeWindow window(QString::fromStdString(trace.Path()));
  window.resize(900, 600);
  window.OverlayFrom(QString::fromStdString(At("analog.wav")));
  ASSERT_NE(window.Overlay(), nullptr);
  EXPECT_NE(window.Measurements().indexOf(QStringLiteral("overlay analog.wav: 1000.0")), -1) << window.Measurements().toStdString();
  // Under the pointer, the overlay's sample at the same moment beside the code.
  window.show();
  QTest::mouseMove(window.findChild<QWidget *>(QStringLiteral("Canvas")), QPoint(300, 150));
  EXPECT_NE(window.Readout().indexOf(QStringLiteral("overlay ")), -1) << window.Readout().toStdString();
  window.OverlayFrom({});
  EXPECT_EQ(window.Overlay(), nullptr);
  EXPECT_EQ(window.Measurements().indexOf(QStringLiteral("overlay")), -1);
}

// A narrow band at the board's top rate: decimated before its FFTs, the whole view at
// once when it is short, each column's own samples when it is long; either way what lies
// above the band must not fold into it.
TEST_F(Measurements, ANarrowBandShowsItsToneAndNothingFoldedIntoIt) {
  // A tenth of a second with two equally strong tones, one inside the 20 kHz band and one at 1
  // MHz, far above it.
  const Trace &trace = Captured(Tones(4410000, 441000, {{16384, 10000}, {16384, 1000000}}), 4410000);
  const QRect rect = Layout::For(QSize(1280, 800)).spectrogram;
  // Lengths of 20 ms, 10 s and 50 s, the last two far longer than the 0.1 s of signal. The moment
  // looked at, 0.05 s, lies within all three views and within the signal.
  for (const View &view : {View{0.04, 0.06, 20000}, View{0, 10, 20000}, View{0, 50, 20000}}) {
    SCOPED_TRACE(std::to_string(view.Length()) + " s view");
    const Geometry geometry(rect, view, 20000);
    auto levelAt = [&](double hz) {
      const QPoint at(static_cast<int>(geometry.XOfTime(0.05)), static_cast<int>(std::lround(geometry.YOfFrequency(hz))));
      return SpectrogramDbAt(trace, view, rect, at);
    };
    EXPECT_NEAR(levelAt(10000), 20 * std::log10(0.5), 2);
    // Decimated by 88 to 50,114 Hz, 1 MHz would fold to 2,272 Hz.
    for (const double hz : {2000.0, 2272.0, 2500.0}) EXPECT_LT(levelAt(hz), -70) << hz << " Hz: the 1 MHz tone folded into the band";
    // Inside the band but without a tone, so a level here would come from leakage or folding.
    EXPECT_LT(levelAt(16000), -70) << "far from the tone";
  }
}

// Over a view long enough that each column filters its own samples (here 4 minutes at
// 8 kHz, a band of 10 Hz: decimated by 320, each column 32 samples of its own), the two
// halves of the columns in the file are drawn by two threads; a steady tone on a bin is
// drawn alike in every column, and nothing else near it, also where the view goes on
// past the file's end.
TEST_F(Measurements, ASteadyToneIsDrawnAlikeInEveryColumnOfALongNarrowView) {
  constexpr int kRate = 8000;
  constexpr double kTone = 4 * (kRate / 320.0) / 32;  // on the fourth bin
  const Trace &trace = Captured(Tones(kRate, 240 * kRate, {{16384, kTone}}), kRate);
  QImage image(300, 200, QImage::Format_RGB32);
  const QRect rect = Layout::For(image.size()).spectrogram;
  for (const View &view : {View{0, 240, 10}, View{0, 480, 10}}) {
    Render(image, trace, view, kSpectrogram);
    const Geometry geometry(rect, view, 10);
    const int toneY = static_cast<int>(std::lround(geometry.YOfFrequency(kTone))), quietY = static_cast<int>(std::lround(geometry.YOfFrequency(8.5)));
    const int fileEnd = static_cast<int>(geometry.XOfTime(240));
    const QRgb tone = image.pixel(rect.left() + 10, toneY), quiet = image.pixel(rect.left() + 10, quietY);
    EXPECT_NE(tone, quiet);
    // The first and last columns hold the file's edges.
    for (int x = rect.left() + 2; x < fileEnd - 2; ++x) {
      EXPECT_EQ(image.pixel(x, toneY), tone) << "column " << x - rect.left() << " of a " << view.Length() << " s view";
      EXPECT_EQ(image.pixel(x, quietY), quiet) << "column " << x - rect.left() << " of a " << view.Length() << " s view";
    }
  }
}

// The decimating filter as defined: a Blackman-windowed sinc of 8 factor + 1 taps, cut off
// at 0.45 of the decimated rate, of unity gain at 0 Hz; its gain in dB at hz, summed here.
double DecimatorGainDb(int factor, double hz, double rate) {
  const int taps = 8 * factor + 1, centre = taps / 2;
  double sum = 0, response = 0;
  for (int j = 0; j < taps; ++j) {
    const double x = j - centre, cutoff = 0.45 / factor;
    const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
    const double h = sinc * (0.42 - 0.5 * std::cos(2 * M_PI * j / (taps - 1)) + 0.08 * std::cos(4 * M_PI * j / (taps - 1)));
    sum += h;
    response += h * std::cos(2 * M_PI * hz / rate * x);
  }
  return 20 * std::log10(std::abs(response / sum));
}

// A band of 20 kHz at the top rate is decimated by 88 (the most that keeps the decimated
// rate 2.5 times the band's top), to 50,114 Hz. A tone in the band is drawn at its level
// times the filter's gain, and one above the band where it folds to, at its level times
// the filter's gain there: passed, in the transition, and in the stop band 87 dB down. Each
// folds onto a bin of every transform of 32 points or more, so that no window scallops it.
// The same over a short view (decimated whole) and long ones (each column its own samples).
TEST_F(Measurements, ANarrowBandDrawsEachToneAtItsLevelThroughTheFilter) {
  constexpr int kRate = 4410000, kFactor = 88;
  constexpr double kDecimated = static_cast<double>(kRate) / kFactor, kBin = kDecimated / 32;
  struct Row { double hz, drawnAt; };
  const Row rows[] = {{4 * kBin, 4 * kBin},   {8 * kBin, 8 * kBin},   {kDecimated - 12 * kBin, 12 * kBin},
                      {kDecimated - 8 * kBin, 8 * kBin}, {kDecimated - 4 * kBin, 4 * kBin}, {kDecimated + 4 * kBin, 4 * kBin}};
  const QRect rect = Layout::For(QSize(1280, 800)).spectrogram;
  for (const Row &row : rows) {
    const Trace &trace = Captured(Tones(kRate, kRate / 10, {{16384, row.hz}}), kRate);
    const double expected = 20 * std::log10(16384 / 32768.0) + DecimatorGainDb(kFactor, row.hz, kRate);
    for (const View &view : {View{0.04, 0.06, 20000}, View{0, 10, 20000}, View{0, 50, 20000}}) {
      const Geometry geometry(rect, view, 20000);
      const QPoint at(static_cast<int>(geometry.XOfTime(0.05)), static_cast<int>(std::lround(geometry.YOfFrequency(row.drawnAt))));
      EXPECT_NEAR(SpectrogramDbAt(trace, view, rect, at), expected, 0.3) << row.hz << " Hz drawn at " << row.drawnAt << " Hz, "
                                                                       << view.Length() << " s view";
    }
  }
}

} // namespace

namespace {

} // namespace
