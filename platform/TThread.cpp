#include "TThread.h"

#include <cerrno>
#include <system_error>

namespace {
std::atomic<bool> startFails{false};
}

void platform::SimulateThreadStartFailure(bool fail) { startFails.store(fail); }

TThread::~TThread() { TerminateAndWait(); }

void TThread::Resume() {
  if (thread_.joinable()) return;
  if (startFails.load())
    throw std::system_error(EAGAIN, std::generic_category(), "cannot start a thread");
  thread_ = std::thread([this] { Execute(); });
}

void TThread::TerminateAndWait() {
  Terminate();
  if (thread_.joinable()) thread_.join();
}
