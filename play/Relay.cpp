#include "Relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Source.h"

namespace play {

namespace {
constexpr int kLookEveryMs = 100;  // how soon a stop is seen
} // namespace

std::unique_ptr<Relay> Relay::IfItMayStall(int fd, const std::atomic<int> *stop) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) return nullptr;
  return std::make_unique<Relay>(fd, stop);
}

Relay::Relay(int from, const std::atomic<int> *stop) : from_(from), stop_(stop) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  out_ = ends[0];
  in_ = ends[1];
  ::fcntl(in_, F_SETFL, O_NONBLOCK);
  // The program's threads take its signals, not this one.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    thread_ = std::thread(&Relay::Run, this);
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(out_);
    ::close(in_);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Relay::~Relay() {
  quit_ = true;
  thread_.join();
  ::close(out_);
}

void Relay::ThrowIfCut(const std::string &named) const {
  if (stopped_.load()) throw Interrupted();
  if (const int error = error_.load()) throw InputError(named + ": " + std::strerror(error));
}

bool Relay::Quitting() {
  if (stop_ && stop_->load() != 0) stopped_ = true;
  return quit_.load() || stopped_.load();
}

bool Relay::WriteAll(const char *bytes, std::size_t size) {
  while (size > 0) {
    pollfd room{in_, POLLOUT, 0};
    if (Quitting()) return false;
    if (::poll(&room, 1, kLookEveryMs) <= 0) continue;
    const ssize_t done = ::write(in_, bytes, size);
    if (done < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (done < 0) return false;  // nobody reads any more
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

void Relay::Run() {
  char buffer[1 << 16];
  while (!Quitting()) {
    pollfd input{from_, POLLIN, 0};
    if (::poll(&input, 1, kLookEveryMs) == 0) continue;
    const ssize_t got = ::read(from_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) error_ = errno;
    if (got <= 0 || !WriteAll(buffer, static_cast<std::size_t>(got))) break;
  }
  ::close(in_);  // the reader sees the end
}

} // namespace play
