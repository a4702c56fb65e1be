// Input that may stall (a pipe, a FIFO, a terminal) is read through a relay: a thread
// copies it into a pipe of its own, and ends that pipe once the program is asked to
// stop, so that a read waiting for input that never comes returns. The sound-file
// library retries a read that a signal interrupts; this one cannot hang it.
#ifndef PLAY_RELAY_H
#define PLAY_RELAY_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace play {

class Relay {
public:
  // Null for a regular file, which never stalls: it is read as it is.
  static std::unique_ptr<Relay> IfItMayStall(int fd, const std::atomic<int> *stop);
  Relay(int from, const std::atomic<int> *stop);
  ~Relay();
  Relay(const Relay &) = delete;
  Relay &operator=(const Relay &) = delete;

  // What to read in the input's place; it ends where the input ends, fails or is stopped.
  int Fd() const { return out_; }
  // Whether a stop ended Fd().
  bool Stopped() const { return stopped_.load(); }
  // Once Fd() has ended: Interrupted if a stop ended it, InputError naming the input if
  // reading it failed.
  void ThrowIfCut(const std::string &named) const;

private:
  void Run();
  bool WriteAll(const char *bytes, std::size_t size);
  bool Quitting();

  const int from_;
  const std::atomic<int> *stop_;
  int out_ = -1, in_ = -1;
  std::atomic<bool> quit_{false}, stopped_{false};
  std::atomic<int> error_{0};
  std::thread thread_;
};

} // namespace play

#endif
