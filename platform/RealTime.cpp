#include "RealTime.h"

#include "RealTimeBroker.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr int kPriority = 10;  // above normal threads, below the kernel's own and the sound server's

} // namespace

RealTime AskForRealTime() {
  if (const char *setting = std::getenv("FRELISK_REALTIME"); setting && std::strcmp(setting, "0") == 0)
    return {false, "no real-time priority (FRELISK_REALTIME=0)"};
  rlimit limit{};
  getrlimit(RLIMIT_RTPRIO, &limit);
  // Within the limit; a privileged process may go past it, so ask for the priority anyway.
  const int priority = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur == 0 ? kPriority : std::min<int>(kPriority, static_cast<int>(limit.rlim_cur));
  const sched_param parameters{priority};
  const std::string granted = "real-time priority (SCHED_FIFO " + std::to_string(priority);
  const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
  if (error == 0) return {true, granted + ")"};
  const std::string refused = "no real-time priority (" + std::string(std::strerror(error)) + "; RLIMIT_RTPRIO is " +
                              (limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_cur)) +
                              ": the audio group's limits give it";
  if (error != EPERM) return {false, refused + ")"};
  const std::string broker = AskTheBroker(gettid(), priority);
  if (broker.empty()) return {true, granted + ", from the desktop's real-time broker)"};
  return {false, refused + "; " + broker + ")"};
}

} // namespace platform
