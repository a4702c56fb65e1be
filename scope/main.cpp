// frelisk-scope: a live view of what the simulated board played, from its capture.
//   frelisk-scope [FILE.wav]
//   frelisk-scope FILE.wav --png OUT.png [--from SECONDS] [--to SECONDS] [--top-hz HZ] [--size WIDTHxHEIGHT]
//   frelisk-scope FILE.wav --measure [--from SECONDS] [--to SECONDS]
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <optional>

#include "Measure.h"
#include "Numbers.h"
#include "Render.h"
#include "ScopeWindow.h"

namespace {

struct Options {
  QString wav, png;
  bool measure = false;
  std::optional<double> from, to, topHz;
  QSize size{1280, 800};
};

void Say(const QString &text) { std::fprintf(stderr, "frelisk-scope: %s\n", qPrintable(text)); }

// Reads the command line; a bad one is said, and ends the program with status 2.
std::optional<Options> Parse(QCommandLineParser &parser, const QStringList &arguments) {
  const QCommandLineOption png(QStringLiteral("png"), QStringLiteral("Draws the view into a PNG file, without a window."), QStringLiteral("OUT.png"));
  const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("The span's start (with --png or --measure), in seconds; k and M allowed."), QStringLiteral("SECONDS"));
  const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("The span's end (with --png or --measure), in seconds."), QStringLiteral("SECONDS"));
  const QCommandLineOption topHz(QStringLiteral("top-hz"), QStringLiteral("The top of the spectrogram's band, in Hz; k and M allowed."), QStringLiteral("HZ"));
  const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("The picture's size (with --png), 200 to 16384 each."), QStringLiteral("WIDTHxHEIGHT"));
  const QCommandLineOption measure(QStringLiteral("measure"), QStringLiteral("Prints the measurements of the span, one 'name value unit' a line."));
  parser.setApplicationDescription(QStringLiteral("A live view of what the board played, from its capture."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOptions({png, from, to, topHz, size, measure});
  parser.addPositionalArgument(QStringLiteral("FILE.wav"), QStringLiteral("The capture to show (the window may open without one)."), QStringLiteral("[FILE.wav]"));
  if (!parser.parse(arguments)) {
    Say(parser.errorText());
    return std::nullopt;
  }
  if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) return Options{};
  Options options;
  options.png = parser.value(png);
  options.measure = parser.isSet(measure);
  // The window may start with nothing open (the desktop's menu entry); a headless run
  // has nothing to do without a file.
  const bool headless = options.measure || !options.png.isEmpty();
  if (parser.positionalArguments().size() > 1 || (headless && parser.positionalArguments().isEmpty())) {
    Say(QStringLiteral("give one FILE.wav (--help says more)"));
    return std::nullopt;
  }
  if (!parser.positionalArguments().isEmpty()) options.wav = parser.positionalArguments().front();
  if (options.measure && !options.png.isEmpty()) {
    Say(QStringLiteral("give --png or --measure, not both"));
    return std::nullopt;
  }
  bool good = true;
  auto number = [&](const QCommandLineOption &option, std::optional<double> &into, double low) {
    if (!parser.isSet(option)) return;
    into = cli::ParseNumber(parser.value(option).toStdString());
    if (!into || *into < low) {
      Say(QStringLiteral("--%1 %2: not a number of %3 or more").arg(option.names().front(), parser.value(option)).arg(low));
      good = false;
    }
  };
  number(from, options.from, 0);
  number(to, options.to, 0);
  number(topHz, options.topHz, scope::kLowestTopHz);
  if (parser.isSet(size)) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{3,5})x(\\d{3,5})$"));
    const auto match = pattern.match(parser.value(size));
    options.size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    if (!match.hasMatch() || options.size.width() < 200 || options.size.height() < 200 || options.size.width() > 16384 ||
        options.size.height() > 16384) {
      Say(QStringLiteral("--size %1: not WIDTHxHEIGHT with each from 200 to 16384").arg(parser.value(size)));
      good = false;
    }
  }
  if (options.png.isEmpty() && !options.measure && (options.from || options.to || parser.isSet(size))) {
    Say(QStringLiteral("--from, --to and --size go with --png or --measure"));
    good = false;
  }
  if (!good) return std::nullopt;
  return options;
}

// Reads the file for a headless run, and the span asked for, kept within the file; the
// status to end with when there is nothing to show.
std::optional<int> OpenForHeadless(const Options &options, scope::Trace &file, scope::View &span) {
  if (!file.Open(options.wav.toStdString())) {
    Say(QString::fromStdString(file.Error()));
    return 1;
  }
  file.Refresh();
  if (!file.Error().empty()) {
    Say(QString::fromStdString(file.Error()));
    return 1;
  }
  if (!file.Warning().empty()) Say(options.wav + QStringLiteral(": ") + QString::fromStdString(file.Warning()));
  const double end = file.Seconds();
  if (options.from && *options.from >= end) {
    Say(QStringLiteral("--from %1: past the end of %2, which holds %3 s").arg(*options.from, 0, 'g', 10).arg(options.wav).arg(end, 0, 'g', 10));
    return 1;
  }
  span = {options.from.value_or(0), std::min(options.to.value_or(end), end), options.topHz.value_or(0)};
  if (!(span.to > span.from)) {
    Say(QStringLiteral("--to %1: not after --from %2").arg(span.to, 0, 'g', 10).arg(span.from, 0, 'g', 10));
    return 1;
  }
  return std::nullopt;
}

// The measurements of the span, for scripts: one "name value unit" a line.
int PrintMeasurements(const Options &options) {
  scope::Trace file;
  scope::View span;
  if (const auto status = OpenForHeadless(options, file, span)) return *status;
  const auto first = static_cast<int64_t>(std::llround(span.from * file.Rate()));
  const auto end = static_cast<int64_t>(std::llround(span.to * file.Rate()));
  const scope::Levels levels = scope::MeasureLevels(file, first, end);
  const scope::Spectrum spectrum = scope::MeasureSpectrum(file, first, end);
  const auto line = [](const char *name, double value, const char *unit) { std::printf("%s %.10g %s\n", name, value, unit); };
  line("samples", static_cast<double>(levels.samples), "samples");
  line("duration", static_cast<double>(levels.samples) / file.Rate(), "s");
  line("rate", file.Rate(), "Hz");
  line("lowest", levels.lowest, "code");
  line("highest", levels.highest, "code");
  line("peak_to_peak", levels.highest - levels.lowest, "codes");
  line("mean", levels.mean, "code");
  line("rms", levels.rms, "codes");
  line("rms_level", levels.rmsDbfs, "dBFS");
  line("dominant_frequency", spectrum.peakHz, "Hz");
  line("peak_level", spectrum.peakDbfs, "dBFS");
  line("noise_floor", spectrum.floorDbfs, "dBFS");
  line("sfdr", spectrum.sfdrDb, "dB");
  line("band", spectrum.bandHz, "Hz");
  return 0;
}

// The view to a PNG file, without a display. The span is kept within the file.
int RenderToPng(const Options &options) {
  scope::Trace file;
  scope::View span;
  if (const auto status = OpenForHeadless(options, file, span)) return *status;
  QImage image(options.size, QImage::Format_RGB32);
  scope::Render(image, file, span);
  if (!image.save(options.png, "PNG")) {
    Say(QStringLiteral("cannot write %1").arg(options.png));
    return 1;
  }
  return 0;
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
  if (options->measure) return PrintMeasurements(*options);
  if (!options->png.isEmpty()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return RenderToPng(*options);
  }
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("org.frelisk.Scope"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("frelisk"), QIcon(QStringLiteral(":/frelisk/frelisk-256.png"))));
  ScopeWindow window(options->wav);
  window.show();
  return QApplication::exec();
}
