#include "Handlers.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const std::exception &)> errorObserver;
}

void platform::SetHandlerErrorObserver(std::function<void(const std::exception &)> observer) {
  errorObserver = std::move(observer);
}

void platform::RunHandler(const std::function<void()> &handler) {
  try {
    handler();
  } catch (const std::exception &e) {
    if (errorObserver)
      errorObserver(e);
    else
      QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                            QString::fromLocal8Bit(e.what()));
  }
}
