// Real-time scheduling for a thread that feeds the board: on a busy machine a normal
// thread may wait for a processor longer than the board's FIFO lasts. Linux gives it
// where RLIMIT_RTPRIO allows (the `audio` group's limits) or to a privileged process;
// where it is refused the thread goes on as it was.
#ifndef PLATFORM_REALTIME_H
#define PLATFORM_REALTIME_H

#include <string>

namespace platform {

struct RealTime {
  bool granted = false;
  std::string said;  // "real-time priority (SCHED_FIFO 10)", or why not
};

// Asks for SCHED_FIFO, at a modest priority within the limit, for the calling thread;
// FRELISK_REALTIME=0 says never to ask.
RealTime AskForRealTime();

} // namespace platform

#endif
