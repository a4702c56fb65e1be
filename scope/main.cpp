// frelisk-scope: a live view of what the simulated board played, from its capture.
//   frelisk-scope [FILE] [--channel N] [--overlay FILE]
//   frelisk-scope FILE.wav --png OUT.png [--from SECONDS] [--to SECONDS] [--top-hz HZ] [--size WIDTHxHEIGHT]
//   frelisk-scope FILE.wav --measure [--json] [--spectrum-csv OUT.csv] [--from SECONDS] [--to SECONDS]
//                 [--window NAME] [--fft-size N] [--averages N] [--max-hold] [--band LOW:HIGH|audio] [--tone HZ]
//   frelisk-scope --input PCM [--save FILE] [--rate HZ] [--input-channels N] [--input-format NAME] [--duration SECONDS]
//                 [--measure ... | --png ...]
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>
#include <array>
#include <cstdio>
#include <string>
#include <optional>
#include <thread>

#include <CaptureFormat.h>

#include "Json.h"
#include "Measure.h"
#include "Numbers.h"
#include "PngFile.h"
#include "Recorder.h"
#include "Render.h"
#include "ScopeWindow.h"
#include "SpanExport.h"
#include "Spectrum.h"

namespace {

struct Options {
  QString wav, png, spectrumCsv, overlay;
  bool measure = false, json = false, spectrumPlot = false;
  std::optional<double> from, to, topHz;
  QSize size{1280, 800};
  dsp::SpectrumSettings analysis;
  bool maxHold = false;
  int channel = 0;  // from 0
  std::optional<scope::InputRequest> input;  // a capture device recorded, and shown as it is
  bool Headless() const { return measure || !png.isEmpty() || !spectrumCsv.isEmpty(); }
};

void Say(const QString &text) { std::fprintf(stderr, "frelisk-scope: %s\n", qPrintable(text)); }

// The spectrum's settings from the command line; false, with each fault said, for bad ones.
bool ReadAnalysisOptions(const QCommandLineParser &parser, const std::array<QCommandLineOption, 4> &given, dsp::SpectrumSettings &into) {
  const auto &[window, fftSize, averages, band] = given;
  bool good = true;
  const auto bad = [&](const QCommandLineOption &option, const QString &why) {
    Say(QStringLiteral("--%1 %2: %3").arg(option.names().front(), parser.value(option), why));
    good = false;
  };
  if (parser.isSet(window)) {
    const auto named = dsp::WindowNamed(parser.value(window).toStdString());
    if (named) into.window = *named;
    else bad(window, QStringLiteral("not blackman-harris, flat-top, hann or rectangular"));
  }
  if (parser.isSet(fftSize)) {
    const auto n = cli::ParseInteger(parser.value(fftSize).toStdString(), dsp::kSmallestSize, dsp::kLargestSize);
    if (n && (*n & (*n - 1)) == 0) into.size = static_cast<int>(*n);
    else bad(fftSize, QStringLiteral("not a power of two from %1 to %2").arg(dsp::kSmallestSize).arg(dsp::kLargestSize));
  }
  if (parser.isSet(averages)) {
    const auto n = cli::ParseInteger(parser.value(averages).toStdString(), 1, 1 << 30);
    if (n) into.averages = static_cast<int>(*n);
    else bad(averages, QStringLiteral("not a whole number from 1"));
  }
  if (parser.isSet(band)) {
    const QString text = parser.value(band);
    const QStringList ends = text == QStringLiteral("audio") ? QStringList{QStringLiteral("20"), QStringLiteral("20k")} : text.split(':');
    const double low = ends.size() == 2 ? cli::ParseNumber(ends[0].toStdString()).value_or(NAN) : NAN;
    const double high = ends.size() == 2 ? cli::ParseNumber(ends[1].toStdString()).value_or(NAN) : NAN;
    if (low >= 0 && high > low) {
      into.bandLow = low;
      into.bandHigh = high;
    } else {
      bad(band, QStringLiteral("not LOW:HIGH in Hz with LOW from 0 and below HIGH, nor 'audio'"));
    }
  }
  return good;
}

// The program's options, as the parser knows them.
struct CommandLine {
  QCommandLineOption png{QStringLiteral("png"), QStringLiteral("Draws the view into a PNG file, without a window."), QStringLiteral("OUT.png")};
  QCommandLineOption from{QStringLiteral("from"), QStringLiteral("The span's start (with --png, --measure or --spectrum-csv), in seconds; k and M allowed."),
                          QStringLiteral("SECONDS")};
  QCommandLineOption to{QStringLiteral("to"), QStringLiteral("The span's end (with --png, --measure or --spectrum-csv), in seconds."), QStringLiteral("SECONDS")};
  QCommandLineOption topHz{QStringLiteral("top-hz"), QStringLiteral("The top of the spectrogram's band, in Hz; k and M allowed."), QStringLiteral("HZ")};
  QCommandLineOption size{QStringLiteral("size"), QStringLiteral("The picture's size (with --png), 200 to 16384 each."), QStringLiteral("WIDTHxHEIGHT")};
  QCommandLineOption measure{QStringLiteral("measure"), QStringLiteral("Prints the measurements of the span, one 'name value unit' a line.")};
  QCommandLineOption json{QStringLiteral("json"), QStringLiteral("With --measure: the measurements as one JSON object.")};
  QCommandLineOption spectrumCsv{QStringLiteral("spectrum-csv"), QStringLiteral("Writes the span's spectrum as CSV, its figures first, without a window."),
                                 QStringLiteral("OUT.csv")};
  QCommandLineOption spectrumPlot{QStringLiteral("spectrum"), QStringLiteral("With --png: the span's spectrum under the waveform, not its spectrogram.")};
  QCommandLineOption window{QStringLiteral("window"), QStringLiteral("The spectrum's window: blackman-harris (the default), flat-top, hann or rectangular."),
                            QStringLiteral("NAME")};
  QCommandLineOption fftSize{QStringLiteral("fft-size"), QStringLiteral("The spectrum's size, a power of two from 256 to 1048576 (default: from the span)."),
                             QStringLiteral("N")};
  QCommandLineOption averages{QStringLiteral("averages"), QStringLiteral("Segments averaged at most, spread over the span (default: every one it holds)."),
                              QStringLiteral("N")};
  QCommandLineOption maxHold{QStringLiteral("max-hold"), QStringLiteral("The spectrum drawn and written: the strongest of each bin, not the average.")};
  QCommandLineOption overlay{QStringLiteral("overlay"),
                             QStringLiteral("Another capture drawn over the waveform, time-aligned (the board's analog output over its codes)."),
                             QStringLiteral("FILE")};
  QCommandLineOption channel{QStringLiteral("channel"), QStringLiteral("The channel shown and measured, from 1 (default: 1)."), QStringLiteral("N")};
  QCommandLineOption tone{QStringLiteral("tone"), QStringLiteral("The fundamental's frequency, in Hz: the tone there is measured, whatever else is (default: the strongest)."),
                          QStringLiteral("HZ")};
  QCommandLineOption band{QStringLiteral("band"), QStringLiteral("The band the figures count, in Hz, or 'audio' for 20:20k (default: 0 to half the rate)."),
                          QStringLiteral("LOW:HIGH")};
  QCommandLineOption input{QStringLiteral("input"), QStringLiteral("Records an ALSA capture device (hw:1,0, default, pipewire...) and shows it as it grows."),
                           QStringLiteral("PCM")};
  QCommandLineOption save{QStringLiteral("save"), QStringLiteral("With --input: the file recorded to, kept (default: one in a temporary folder)."),
                          QStringLiteral("FILE")};
  QCommandLineOption duration{QStringLiteral("duration"), QStringLiteral("With --input: seconds to record, then stop (needed with --png or --measure)."),
                              QStringLiteral("SECONDS")};
  QCommandLineOption rate{QStringLiteral("rate"), QStringLiteral("With --input: the rate asked of the device, in Hz (default: its own)."), QStringLiteral("HZ")};
  QCommandLineOption inputChannels{QStringLiteral("input-channels"), QStringLiteral("With --input: the channels recorded (default: the device's own)."),
                                   QStringLiteral("N")};
  QCommandLineOption inputFormat{QStringLiteral("input-format"),
                                 QStringLiteral("With --input: S16, S24, S32 or FLOAT (default: the device's own, the widest it takes)."), QStringLiteral("NAME")};

  void AddTo(QCommandLineParser &parser) const {
    parser.setApplicationDescription(QStringLiteral("A live view of what the board played, from its capture."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({png, from, to, topHz, size, measure, json, spectrumCsv, spectrumPlot, window, fftSize, averages, maxHold, band, tone, channel, overlay});
    parser.addOptions({input, save, duration, rate, inputChannels, inputFormat});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The capture to show (the window may open without one): a WAV or RF64 file, followed as it grows, "
                                                "or any sound file libsndfile reads (FLAC, AIFF, CAF, W64...)."),
                                 QStringLiteral("[FILE]"));
  }
};

// What to do: the window, a picture, or measurements; and of which file. False, said,
// for a file too many or missing, or two things at once.
bool ReadModes(const QCommandLineParser &parser, const CommandLine &line, Options &options) {
  options.png = parser.value(line.png);
  options.spectrumCsv = parser.value(line.spectrumCsv);
  options.overlay = parser.value(line.overlay);
  options.measure = parser.isSet(line.measure);
  options.json = parser.isSet(line.json);
  options.spectrumPlot = parser.isSet(line.spectrumPlot);
  options.maxHold = parser.isSet(line.maxHold);
  // The window may start with nothing open (the desktop's menu entry); a headless run
  // has nothing to do without a file.
  const QStringList files = parser.positionalArguments();
  if (parser.isSet(line.input) && !files.isEmpty()) {
    Say(QStringLiteral("give FILE or --input, not both"));
    return false;
  }
  if (files.size() > 1 || (options.Headless() && files.isEmpty() && !parser.isSet(line.input))) {
    Say(QStringLiteral("give one FILE.wav (--help says more)"));
    return false;
  }
  if (!files.isEmpty()) options.wav = files.front();
  if (!options.png.isEmpty() && (options.measure || !options.spectrumCsv.isEmpty())) {
    Say(QStringLiteral("give --png, or --measure and --spectrum-csv, not both"));
    return false;
  }
  return true;
}

// The span, the band and the picture's size; false, with each fault said, for bad ones.
bool ReadSpan(const QCommandLineParser &parser, const CommandLine &line, Options &options) {
  bool good = true;
  const auto number = [&](const QCommandLineOption &option, std::optional<double> &into, double low) {
    if (!parser.isSet(option)) return;
    into = cli::ParseNumber(parser.value(option).toStdString());
    if (!into || *into < low) {
      Say(QStringLiteral("--%1 %2: not a number of %3 or more").arg(option.names().front(), parser.value(option)).arg(low));
      good = false;
    }
  };
  number(line.from, options.from, 0);
  number(line.to, options.to, 0);
  number(line.topHz, options.topHz, scope::kLowestTopHz);
  if (parser.isSet(line.channel)) {
    const auto n = cli::ParseInteger(parser.value(line.channel).toStdString(), 1, 65535);
    options.channel = static_cast<int>(n.value_or(1)) - 1;
    if (!n) {
      Say(QStringLiteral("--channel %1: not a whole number from 1 to 65535").arg(parser.value(line.channel)));
      good = false;
    }
  }
  if (parser.isSet(line.size)) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{3,5})x(\\d{3,5})$"));
    const auto match = pattern.match(parser.value(line.size));
    options.size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    const bool within = options.size.width() >= 200 && options.size.height() >= 200 && options.size.width() <= 16384 && options.size.height() <= 16384;
    if (!match.hasMatch() || !within) {
      Say(QStringLiteral("--size %1: not WIDTHxHEIGHT with each from 200 to 16384").arg(parser.value(line.size)));
      good = false;
    }
  }
  return good;
}

// The capture device to record, and how; false, with each fault said, for bad ones.
bool ReadInput(const QCommandLineParser &parser, const CommandLine &line, Options &options) {
  bool good = true;
  const auto bad = [&](const QCommandLineOption &option, const QString &why) {
    Say(QStringLiteral("--%1 %2: %3").arg(option.names().front(), parser.value(option), why));
    good = false;
  };
  if (!parser.isSet(line.input)) {
    for (const QCommandLineOption *option : {&line.save, &line.duration, &line.rate, &line.inputChannels, &line.inputFormat})
      if (parser.isSet(*option)) bad(*option, QStringLiteral("goes with --input"));
    return good;
  }
  scope::InputRequest &input = options.input.emplace();
  input.pcm = parser.value(line.input).toStdString();
  input.path = parser.value(line.save).toStdString();
  if (input.pcm.empty()) bad(line.input, QStringLiteral("name an ALSA capture device"));
  if (parser.isSet(line.duration)) {
    input.seconds = cli::ParseNumber(parser.value(line.duration).toStdString()).value_or(NAN);
    if (!(input.seconds > 0 && input.seconds < 1e7)) bad(line.duration, QStringLiteral("not a number of seconds above 0 and below 10000000 (about 16 weeks)"));
  } else if (options.Headless()) {
    Say(QStringLiteral("--input with --png, --measure or --spectrum-csv needs --duration"));
    good = false;
  }
  if (parser.isSet(line.rate)) {
    const double hz = cli::ParseNumber(parser.value(line.rate).toStdString()).value_or(NAN);  // 48k
    const bool whole = hz >= 1 && hz <= capture::kMaxRateHz && hz == std::floor(hz);
    input.rateHz = whole ? static_cast<unsigned>(hz) : 0;
    if (!whole) bad(line.rate, QStringLiteral("not a whole number of Hz from 1"));
  }
  if (parser.isSet(line.inputChannels)) {
    const auto n = cli::ParseInteger(parser.value(line.inputChannels).toStdString(), 1, 1024);
    input.channels = static_cast<unsigned>(n.value_or(0));
    if (!n) bad(line.inputChannels, QStringLiteral("not a whole number from 1 to 1024"));
  }
  if (parser.isSet(line.inputFormat)) {
    input.format = scope::InputFormatNamed(parser.value(line.inputFormat).toStdString());
    if (!input.format) bad(line.inputFormat, QStringLiteral("not S16, S24, S32 or FLOAT"));
  }
  return good;
}

// Options that go only with others; false, with each said, for one without them.
bool OnlyWithTheirModes(const QCommandLineParser &parser, const CommandLine &line, const Options &options) {
  const struct {
    bool misplaced;
    const char *said;
  } rules[] = {
      {!options.Headless() && (options.from || options.to || parser.isSet(line.size)), "--from, --to and --size go with --png, --measure or --spectrum-csv"},
      {options.json && !options.measure, "--json goes with --measure"},
      {options.spectrumPlot && options.png.isEmpty(), "--spectrum goes with --png"},
      {!options.overlay.isEmpty() && (options.measure || !options.spectrumCsv.isEmpty()),
       "--overlay goes with the window or --png; measure the overlay's file on its own"},
  };
  bool good = true;
  for (const auto &rule : rules)
    if (rule.misplaced) {
      Say(QString::fromUtf8(rule.said));
      good = false;
    }
  return good;
}

// Reads the command line; a bad one is said, and ends the program with status 2.
std::optional<Options> Parse(QCommandLineParser &parser, const QStringList &arguments) {
  const CommandLine line;
  line.AddTo(parser);
  if (!parser.parse(arguments)) {
    Say(parser.errorText());
    return std::nullopt;
  }
  if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) return Options{};
  Options options;
  if (!ReadModes(parser, line, options)) return std::nullopt;
  bool good = ReadSpan(parser, line, options);
  good = OnlyWithTheirModes(parser, line, options) && good;
  good = ReadInput(parser, line, options) && good;
  good = ReadAnalysisOptions(parser, {line.window, line.fftSize, line.averages, line.band}, options.analysis) && good;
  if (parser.isSet(line.tone)) {
    options.analysis.toneHz = cli::ParseNumber(parser.value(line.tone).toStdString()).value_or(NAN);
    if (!(options.analysis.toneHz > 0 && std::isfinite(options.analysis.toneHz))) {
      Say(QStringLiteral("--tone %1: not a frequency above 0 Hz").arg(parser.value(line.tone)));
      good = false;
    }
  }
  if (!good) return std::nullopt;
  return options;
}

// What a headless run reads: the whole file, for a picture (its overview shows every
// sample), or only the span asked for, for measurements.
enum class Reading { kWholeFile, kTheSpan };

// Reads the file for a headless run, and the span asked for, kept within the file; the
// status to end with when there is nothing to show.
std::optional<int> OpenForHeadless(const Options &options, scope::Trace &trace, scope::View &view, Reading reading) {
  if (!trace.Open(options.wav.toStdString(), options.channel)) {
    Say(QString::fromStdString(trace.Error()));
    return 1;
  }
  if (reading == Reading::kTheSpan) {
    constexpr int64_t kAny = int64_t{1} << 62;  // samples: more than any file holds
    const auto [first, end] = scope::SamplesOf(trace.Rate(), options.from.value_or(0), options.to.value_or(INFINITY), kAny);
    trace.Confine(first, end - first);
  }
  trace.Refresh();
  if (!trace.Error().empty()) {
    Say(QString::fromStdString(trace.Error()));
    return 1;
  }
  if (!trace.Warning().empty()) Say(options.wav + QStringLiteral(": ") + QString::fromStdString(trace.Warning()));
  if (trace.SamplesInWholeFile() == 0) {
    Say(options.wav + QStringLiteral(": no samples, only a header"));
    return 1;
  }
  const double end = static_cast<double>(trace.SamplesInWholeFile()) / trace.Rate();
  if (options.from && *options.from >= end) {
    Say(QStringLiteral("--from %1: past the end of %2, which holds %3 s").arg(*options.from, 0, 'g', 10).arg(options.wav).arg(end, 0, 'g', 10));
    return 1;
  }
  // A band the file cannot hold is refused, never clamped in silence.
  const double half = trace.Rate() / 2.0, low = options.analysis.bandLow, high = options.analysis.bandHigh;
  if (low >= half || high > half) {
    Say(QStringLiteral("--band %1:%2: above half the rate of %3 (%4 Hz)").arg(low, 0, 'g', 10).arg(high, 0, 'g', 10).arg(options.wav).arg(half, 0, 'g', 10));
    return 1;
  }
  view = scope::WithFormat({options.from.value_or(0), std::min(options.to.value_or(end), end), options.topHz.value_or(0)}, trace.Format());
  view.analysis = options.analysis;
  view.maxHold = options.maxHold;
  view.spectrum = options.spectrumPlot;
  if (!(view.to > view.from)) {
    Say(QStringLiteral("--to %1: not after --from %2").arg(view.to, 0, 'g', 10).arg(view.from, 0, 'g', 10));
    return 1;
  }
  return std::nullopt;
}

// The measurements of the span, for scripts: one "name value unit" a line, or one JSON
// object whose members are "name": value, the units in "units"; and the spectrum as CSV.
int Measure(const Options &options) {
  scope::Trace trace;
  scope::View view;
  if (const auto status = OpenForHeadless(options, trace, view, Reading::kTheSpan)) return *status;
  const scope::Analysis analysis = scope::Analyse(trace, 0, trace.Samples(), options.analysis);
  const std::vector<scope::Reading> readings = scope::Readings(analysis, trace.Rate(), options.maxHold);
  if (!options.spectrumCsv.isEmpty()) {
    std::string error;
    if (!scope::ExportSpectrumCsv(analysis, trace.Rate(), options.maxHold, options.spectrumCsv.toStdString(), error)) {
      Say(QString::fromStdString(error));
      return 1;
    }
  }
  if (!options.measure) return 0;
  if (!options.json) {
    for (const scope::Reading &r : readings) std::printf("%s\n", scope::LineOf(r).c_str());
    return 0;
  }
  cli::JsonObject values, units;
  for (const scope::Reading &r : readings) {
    if (r.word.empty()) values.Number(r.name, r.value);
    else values.String(r.name, r.word);
    units.String(r.name, r.unit);
  }
  values.String("verdict_text", dsp::Sentence(analysis.figures.verdict)).Object("units", units);
  std::printf("%s\n", values.Text().c_str());
  return 0;
}

// The view to a PNG file, without a display. The span is kept within the file.
int RenderToPng(const Options &options) {
  // While the file is read, the picture's memory is touched and the fonts are found, so
  // that drawing waits for neither.
  QImage image(options.size, QImage::Format_RGB32);
  std::thread ready([&image] {
    image.fill(Qt::black);
    QPainter(&image).drawText(QPointF(0, 16), QStringLiteral("0 dB"));
  });
  scope::Trace trace;
  scope::View view;
  const std::optional<int> status = OpenForHeadless(options, trace, view, Reading::kWholeFile);
  ready.join();
  if (status) return *status;
  std::unique_ptr<scope::Trace> overlay;
  if (!options.overlay.isEmpty()) {
    std::string error;
    overlay = scope::ReadWhole(options.overlay.toStdString(), error);
    if (!overlay) {
      Say(QString::fromStdString(error));
      return 1;
    }
  }
  scope::Render(image, trace, view, scope::kAllParts, nullptr, {}, overlay.get());
  if (!scope::WritePng(image, options.png)) {
    Say(QStringLiteral("cannot write %1").arg(options.png));
    return 1;
  }
  return 0;
}

// Records the input for a headless run, which then reads what was recorded; the status
// to end with when it failed.
std::optional<int> RecordForHeadless(scope::Recorder &recorder, Options &options) {
  bool said = false;
  for (;;) {
    const scope::InputStatus status = recorder.Poll();
    if (status.phase == scope::InputStatus::kFailed) {
      Say(QString::fromStdString(status.failure));
      return 1;
    }
    if (status.phase != scope::InputStatus::kOpening && !said) {
      Say(QString::fromStdString(scope::GrantedLine(recorder.Request(), status)));
      said = true;
    }
    if (status.phase == scope::InputStatus::kFinished) {
      if (status.paced) Say(QString::fromStdString(scope::PacedLine(recorder.Request(), status)));
      if (status.overruns > 0) Say(QString::fromStdString(scope::LossLine(status)));
      options.wav = QString::fromStdString(recorder.Path());
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace

int main(int argc, char *argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCoreApplication::setApplicationName(QStringLiteral("frelisk-scope"));
  QCoreApplication::setApplicationVersion(QStringLiteral(FRELISK_VERSION));
  QCommandLineParser parser;
  const std::optional<Options> options = Parse(parser, arguments);
  if (!options) return 2;
  if (parser.isSet(QStringLiteral("help"))) {
    const QCoreApplication named(argc, argv);  // the help names the program from it
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    std::printf("frelisk-scope %s\n", FRELISK_VERSION);
    return 0;
  }
  Options run = *options;
  std::optional<scope::Recorder> recorder;  // recorded whole before a headless run reads it
  if (run.input && run.Headless()) {
    recorder.emplace(*run.input);
    if (const auto status = RecordForHeadless(*recorder, run)) return *status;
  }
  if (run.measure || !run.spectrumCsv.isEmpty()) return Measure(run);
  if (!run.png.isEmpty()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return RenderToPng(run);
  }
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("org.frelisk.Scope"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("frelisk"), QIcon(QStringLiteral(":/frelisk/frelisk-256.png"))));
  ScopeWindow window(options->wav, options->channel);
  if (!options->overlay.isEmpty()) window.OverlayFrom(options->overlay);
  if (options->input) window.OpenInput(*options->input);
  window.show();
  return QApplication::exec();
}
