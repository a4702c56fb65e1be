// Preloaded into the real program, this plays the user: it picks the board in the selection
// dialog when one opens (the row CLICKER_PICK names), then clicks Play Once twice, Start,
// and Stop once the driver's log (SEVEN_CALLS_LOG) holds a frame, and closes the window.
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

QWidget *ShownWindow(const char *name) {
  for (QWidget *window : QApplication::topLevelWidgets())
    if (window->objectName() == QLatin1String(name) && window->isVisible()) return window;
  return nullptr;
}

void Click(QWidget *window, const char *button) {
  auto *found = window->findChild<QPushButton *>(QLatin1String(button));
  if (!found || !found->isEnabled()) {
    std::fprintf(stderr, "clicker: no button %s to click\n", button);
    std::exit(3);
  }
  found->click();
}

bool DriverHasTakenAFrame() {
  QFile log(QString::fromLocal8Bit(qgetenv("SEVEN_CALLS_LOG")));
  return log.open(QIODevice::ReadOnly) && log.readAll().contains("DACOutputFrameRaw");
}

void Step() {
  static int ticks = 0;
  static bool streaming = false;
  if (++ticks > 60'000 / 20) {
    std::fprintf(stderr, "clicker: the program did not get there within a minute\n");
    std::exit(3);
  }
  if (QWidget *dialog = ShownWindow("DetectForm")) {
    dialog->findChild<QListWidget *>(QStringLiteral("DeviceList"))->setCurrentRow(qEnvironmentVariableIntValue("CLICKER_PICK"));
    Click(dialog, "GoButton");
  } else if (QWidget *window = ShownWindow("Form1"); window && !streaming) {
    Click(window, "OnceButton");
    Click(window, "OnceButton");
    Click(window, "StartButton");
    streaming = true;
  } else if (window && DriverHasTakenAFrame()) {
    Click(window, "StopButton");
    window->close();
    return;
  }
  QTimer::singleShot(20, Step);
}

void Start() { QTimer::singleShot(0, Step); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
