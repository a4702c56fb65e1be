#include "Handlers.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const std::exception &)> errorObserver;
}

void platform::SetHandlerErrorObserver(std::function<void(const std::exception &)> observer) {
  errorObserver = std::move(observer);
}

void platform::ReportError(const std::exception &error) {
  if (errorObserver)
    errorObserver(error);
  else
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                          QString::fromLocal8Bit(error.what()));
}

void platform::RunHandler(const std::function<void()> &handler) {
  try {
    handler();
  } catch (const std::exception &e) {
    ReportError(e);
  }
}
