#include "Beep.h"

#include <QApplication>

namespace {
std::function<void()> beepObserver;
}

void platform::SetBeepObserver(std::function<void()> observer) { beepObserver = std::move(observer); }

void platform::Beep() {
  if (beepObserver)
    beepObserver();
  else
    QApplication::beep();
}
