// Threads of the board's own take no signals: a program's Ctrl+C reaches the program's
// threads, whose reads it may have to interrupt, and no call of the board's is cut short.
#ifndef BOARD_THREAD_H
#define BOARD_THREAD_H

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace board {

template <typename... Args> std::thread StartThread(Args &&...args) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);  // the new thread inherits the mask
  struct Restore {
    sigset_t mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{old};
  return std::thread(std::forward<Args>(args)...);
}

} // namespace board

#endif
