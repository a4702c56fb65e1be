#include "RealTimeBroker.h"

#include <Escaped.h>

#include <sched.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

namespace {

constexpr auto kDeadline = std::chrono::seconds(2);  // for the whole exchange, however busy the machine
constexpr const char *kBus = "org.freedesktop.DBus", *kBroker = "org.freedesktop.RealtimeKit1";
// Microseconds a real-time thread may run without blocking: the broker grants only where
// the hard limit is within its own bound; the soft one below it warns (SIGXCPU) first.
constexpr rlim_t kKilledAfter = 200000, kWarnedAfter = 100000;
constexpr std::size_t kLongestSaid = 200;  // bytes of the bus's own text that are shown

using Clock = std::chrono::steady_clock;
using Bus = std::unique_ptr<sd_bus, decltype(&sd_bus_close_unref)>;  // closed unflushed: nothing of ours is left to send
using Message = std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)>;

// What the bus or the broker wrote, fit to show: escaped, and bounded.
std::string Said(const char *text) {
  const std::string_view all = text ? text : "";
  const std::string shown = cli::Escaped(all.substr(0, kLongestSaid));
  return all.size() > kLongestSaid ? shown + "..." : shown;
}

// Why the bus failed, from sd-bus's error.
std::string Why(int error) {
  switch (error) {
  case EPERM:
  case EACCES:
    return "the system bus did not let us in";
  case EBADMSG:
  case EIO:
  case ENOBUFS:
    return "an answer that is not D-Bus";
  default:
    return std::string("the system bus: ") + std::strerror(error);
  }
}

// Sends the call and waits for its reply, all within the deadline: a reply to this call
// (sd-bus matches its serial) from the one it was sent to (whom), no other. Empty with the
// reply in reply, else why none came.
std::string Exchange(sd_bus *bus, sd_bus_message *call, const char *whom, Clock::time_point deadline, Message &reply) {
  const sd_bus_message_handler_t keep = [](sd_bus_message *answer, void *into, sd_bus_error *) {
    static_cast<Message *>(into)->reset(sd_bus_message_ref(answer));
    return 0;
  };
  if (const int r = sd_bus_call_async(bus, nullptr, call, keep, &reply, 0); r < 0) return Why(-r);
  while (!reply) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return Why(-r);
    if (sd_bus_is_open(bus) <= 0) return "the system bus hung up";
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "no answer in time";  // even while other messages keep coming
    if (r > 0) continue;                         // more may be ready at once
    if (const int waited = sd_bus_wait(bus, static_cast<uint64_t>(left)); waited < 0 && waited != -EINTR) return Why(-waited);
  }
  const char *sender = sd_bus_message_get_sender(reply.get());
  if (!sender || std::strcmp(sender, sd_bus_message_get_destination(call)) != 0)
    return "an answer from " + (sender ? Said(sender) : std::string("no one named")) + ", not from " + whom;
  return {};
}

// The error's name and text, where the reply is one; else empty.
std::string ErrorIn(sd_bus_message *reply) {
  const sd_bus_error *error = sd_bus_message_get_error(reply);
  if (!error) return {};
  return Said(error->name) + (error->message && *error->message ? ": " + Said(error->message) : "");
}

Message Call(sd_bus *bus, const char *destination, const char *path, const char *interface, const char *member) {
  sd_bus_message *call = nullptr;
  sd_bus_message_new_method_call(bus, &call, destination, path, interface, member);
  return Message(call, sd_bus_message_unref);
}

// Bounds a real-time thread's run without blocking as the broker requires; returns the
// limits as they were.
rlimit BoundRunWithoutBlocking() {
  rlimit before{};
  getrlimit(RLIMIT_RTTIME, &before);
  const rlimit bounded{std::min(before.rlim_cur, kWarnedAfter), std::min(before.rlim_max, kKilledAfter)};
  setrlimit(RLIMIT_RTTIME, &bounded);
  return before;
}

// The limits as they were, as far as they go back: a hard limit is not raised again
// without privilege, so the soft one comes back within it.
void PutBack(const rlimit &before) {
  if (setrlimit(RLIMIT_RTTIME, &before) == 0) return;
  rlimit now{};
  getrlimit(RLIMIT_RTTIME, &now);
  now.rlim_cur = std::min(before.rlim_cur, now.rlim_max);
  setrlimit(RLIMIT_RTTIME, &now);
}

// The broker's answer to our request, from the broker itself and shown in the thread's
// policy: empty when granted, else why not.
std::string Ask(sd_bus *bus, const char *broker, pid_t thread, int priority, Clock::time_point deadline) {
  const Message call = Call(bus, broker, "/org/freedesktop/RealtimeKit1", kBroker, "MakeThreadRealtime");
  if (!call || sd_bus_message_append(call.get(), "tu", static_cast<uint64_t>(thread), static_cast<uint32_t>(priority)) < 0)
    return "no real-time broker (no request could be written)";
  Message reply(nullptr, sd_bus_message_unref);
  if (const std::string why = Exchange(bus, call.get(), "the broker", deadline, reply); !why.empty()) return "no real-time broker (" + why + ")";
  if (const std::string error = ErrorIn(reply.get()); !error.empty()) return "the real-time broker refused (" + error + ")";
  if ((sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK) != SCHED_FIFO) return "the real-time broker said yes, but the thread is not SCHED_FIFO";
  return {};
}

} // namespace

std::string AskTheBroker(pid_t thread, int priority) {
  const Clock::time_point deadline = Clock::now() + kDeadline;
  sd_bus *opened = nullptr;
  if (const int r = sd_bus_new(&opened); r < 0) return "no real-time broker (" + Why(-r) + ")";
  const Bus bus(opened, sd_bus_close_unref);
  const char *address = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (const int r = sd_bus_set_address(bus.get(), address ? address : "unix:path=/run/dbus/system_bus_socket"); r < 0)
    return "no real-time broker (no system bus address it can use)";
  sd_bus_set_bus_client(bus.get(), 1);
  sd_bus_negotiate_fds(bus.get(), 0);  // no file descriptors asked for, none taken
  if (const int r = sd_bus_start(bus.get()); r < 0) return "no real-time broker (" + Why(-r) + ")";

  // Who the broker is, as the bus itself says: the one connection whose answer counts.
  const Message whose = Call(bus.get(), kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner");
  if (!whose || sd_bus_message_append(whose.get(), "s", kBroker) < 0) return "no real-time broker (no request could be written)";
  Message reply(nullptr, sd_bus_message_unref);
  if (const std::string why = Exchange(bus.get(), whose.get(), "the bus", deadline, reply); !why.empty()) return "no real-time broker (" + why + ")";
  if (const std::string error = ErrorIn(reply.get()); !error.empty()) return "no real-time broker (" + error + ")";
  const char *broker = nullptr;
  if (sd_bus_message_read(reply.get(), "s", &broker) < 0) return "no real-time broker (an answer that is not D-Bus)";

  const rlimit before = BoundRunWithoutBlocking();
  const std::string refused = Ask(bus.get(), broker, thread, priority, deadline);
  if (!refused.empty()) PutBack(before);
  return refused;
}

} // namespace platform
