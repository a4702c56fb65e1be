// A worker thread in the desktop platform's manner: created suspended, started by
// Resume, asked to stop through a terminate flag that its body polls, and destroyed
// with a wait for its end.
#ifndef PLATFORM_TTHREAD_H
#define PLATFORM_TTHREAD_H

#include <atomic>
#include <thread>

class TThread {
public:
  TThread() = default;  // suspended: nothing runs until Resume
  TThread(const TThread &) = delete;
  TThread &operator=(const TThread &) = delete;
  virtual ~TThread();

  // Runs Execute on a new thread. Throws std::system_error when the system cannot
  // start one; the object then stays suspended and can be destroyed at once.
  void Resume();

  void Terminate() { terminated_.store(true); }

  // Sets the terminate flag and waits until Execute has returned; a thread that was
  // never started is not waited for. A derived class whose Execute reads its own
  // fields calls this in its destructor, before those fields go.
  void TerminateAndWait();

protected:
  virtual void Execute() = 0;
  bool Terminated() const { return terminated_.load(); }

private:
  std::thread thread_;
  std::atomic<bool> terminated_{false};
};

namespace platform {
// Makes every later Resume fail as if the system had no thread to give (for tests).
void SimulateThreadStartFailure(bool fail);
}

#endif
