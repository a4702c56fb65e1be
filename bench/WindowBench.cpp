// The scope's window beside an empty Qt window: the time from the program's start to its
// window being mapped, and then how long the event loop is held at most while the file
// is read (a timer every millisecond, the longest gap between its ticks), until it is
// all read and a further second has passed. bench/window_vs_empty.sh runs both in turns.
//
//   build/bin/window_bench empty START_NS
//   build/bin/window_bench scope START_NS [FILE.wav]   (no file: the scope's window empty)
// START_NS: the CLOCK_MONOTONIC time at which the program was started, in nanoseconds.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "ScopeWindow.h"

namespace {

double MillisecondsSince(long long startNs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec * 1000000000LL + now.tv_nsec - startNs) / 1e6;
}

// Says the time to the first expose of the window it watches.
class MapWatch : public QObject {
public:
  MapWatch(long long startNs, std::function<void()> mapped) : startNs_(startNs), mapped_(std::move(mapped)) {}
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Expose && !said_ && static_cast<QWindow *>(watched)->isExposed()) {
      said_ = true;
      std::printf("mapped_ms %.2f\n", MillisecondsSince(startNs_));
      std::fflush(stdout);
      mapped_();
    }
    return false;
  }

private:
  long long startNs_;
  std::function<void()> mapped_;
  bool said_ = false;
};

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const long long startNs = std::stoll(argv[2]);
  QApplication application(argc, argv);
  std::unique_ptr<QWidget> window;
  ScopeWindow *scope = nullptr;
  if (mode == "scope") {
    auto *w = new ScopeWindow(argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    scope = w;
    window.reset(w);
  } else {
    window = std::make_unique<QWidget>();
  }
  window->resize(1280, 800);
  QTimer tick;
  QElapsedTimer sinceTick, sinceRead;
  double longest = 0;
  const auto readWhole = [&] {
    if (!scope) return true;
    const scope::Trace &file = scope->File();
    return file.Path().empty() || !file.Error().empty() || (file.Samples() > 0 && file.Samples() >= file.SamplesInFile());
  };
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
    sinceTick.start();
    if (!readWhole()) sinceRead.start();
    else if (sinceRead.elapsed() > 1000) {
      std::printf("longest_hold_ms %.2f\n", longest);
      application.quit();
    }
  });
  MapWatch watch(startNs, [&] {
    sinceTick.start();
    sinceRead.start();
    tick.start(1);
  });
  window->winId();  // the native window, to watch
  window->windowHandle()->installEventFilter(&watch);
  window->show();
  return QApplication::exec();
}
