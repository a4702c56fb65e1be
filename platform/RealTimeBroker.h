// The desktop's real-time broker: a system service that gives an unprivileged user's
// thread real-time scheduling within limits of its own (MakeThreadRealtime on the system
// bus), where RLIMIT_RTPRIO does not allow it. Asked through sd-bus, with one deadline
// for the whole exchange: a missing bus costs nothing, a silent one two seconds at most.
#ifndef PLATFORM_REALTIMEBROKER_H
#define PLATFORM_REALTIMEBROKER_H

#include <sys/types.h>

#include <string>

namespace platform {

// Asks the broker for SCHED_FIFO at priority for the thread; empty when granted, else
// why not. Granted means the broker itself said yes and the thread's policy shows it.
// Once the broker is known to be there, the process's RLIMIT_RTTIME is bounded as it
// requires (SIGXCPU past 100 ms of running without blocking, SIGKILL past 200 ms); the
// soft limit goes back where none grants. The system bus is DBUS_SYSTEM_BUS_ADDRESS's,
// or the usual socket.
std::string AskTheBroker(pid_t thread, int priority);

} // namespace platform

#endif
