#include "Placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

void Centre(QWidget *window) {
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QSize frame = window->frameGeometry().size();
    window->move(screen->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
  }
}

// Waits for the frame: the first move after the window is shown whose frame is larger
// than the window itself.
class CentreOnceFramed : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    auto *window = static_cast<QWidget *>(watched);
    if ((event->type() == QEvent::Move || event->type() == QEvent::Show) &&
        window->frameGeometry().size() != window->size()) {
      Centre(window);
      deleteLater();
    }
    return false;
  }
};

} // namespace

void platform::CentreOnScreen(QWidget *window) {
  Centre(window);
  window->installEventFilter(new CentreOnceFramed(window));
}
