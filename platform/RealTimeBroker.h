// The desktop's real-time broker: a system service that gives an unprivileged user's
// thread real-time scheduling within limits of its own (MakeThreadRealtime on the system
// bus), where RLIMIT_RTPRIO does not allow it. Spoken over D-Bus's own wire protocol,
// with a deadline for the whole exchange: a missing bus costs nothing, a silent one two
// seconds at most.
#ifndef PLATFORM_REALTIMEBROKER_H
#define PLATFORM_REALTIMEBROKER_H

#include <sys/types.h>

#include <string>

namespace platform {

// Asks the broker for SCHED_FIFO at priority for the thread; empty when granted, else
// why not. The system bus is DBUS_SYSTEM_BUS_ADDRESS's (a unix: path or abstract name),
// or the usual socket.
std::string AskTheBroker(pid_t thread, int priority);

} // namespace platform

#endif
