// frelisk-scope: a live view of what the simulated board played, from its capture.
//   frelisk-scope FILE.wav
//   frelisk-scope FILE.wav --png OUT.png [--from SECONDS] [--to SECONDS] [--top-hz HZ] [--size WIDTHxHEIGHT]
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "Render.h"
#include "ScopeWindow.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: frelisk-scope FILE.wav [--png OUT.png [--from SECONDS] [--to SECONDS] [--top-hz HZ] "
                       "[--size WIDTHxHEIGHT]]\n");
  return 2;
}

// The view to a PNG file, without a display.
int RenderToPng(const char *wav, const char *png, scope::Span span, QSize size) {
  scope::WavFile file;
  if (!file.Open(wav)) {
    std::fprintf(stderr, "frelisk-scope: %s\n", file.Error().c_str());
    return 1;
  }
  file.Refresh();
  if (!file.Warning().empty()) std::fprintf(stderr, "frelisk-scope: %s: %s\n", wav, file.Warning().c_str());
  if (span.to < 0) span.to = file.Seconds();
  if (!(span.to > span.from)) {
    std::fprintf(stderr, "frelisk-scope: %s: nothing between %g s and %g s\n", wav, span.from, span.to);
    return 1;
  }
  QImage image(size, QImage::Format_RGB32);
  scope::Render(image, file, span, QString::fromStdString(file.Warning()));
  if (!image.save(QString::fromLocal8Bit(png), "PNG")) {
    std::fprintf(stderr, "frelisk-scope: cannot write %s\n", png);
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char *argv[]) {
  const char *wav = nullptr, *png = nullptr;
  scope::Span span{0, -1};
  int width = 1280, height = 800;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--png") && more) png = argv[++i];
    else if (!std::strcmp(argv[i], "--from") && more) span.from = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--to") && more) span.to = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--top-hz") && more) span.topHz = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--size") && more && std::sscanf(argv[++i], "%dx%d", &width, &height) == 2) continue;
    else if (argv[i][0] != '-' && !wav) wav = argv[i];
    else return Usage();
  }
  if (!wav || width < 200 || height < 200 || width > 16384 || height > 16384) return Usage();
  if (png) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return RenderToPng(wav, png, span, QSize(width, height));
  }
  QApplication application(argc, argv);
  ScopeWindow window(QString::fromLocal8Bit(wav));
  window.show();
  return QApplication::exec();
}
