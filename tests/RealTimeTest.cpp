// Real-time scheduling for a thread that feeds the board: granted, the thread runs
// SCHED_FIFO; refused by the limits, the desktop's real-time broker is asked (here a
// stand-in on a private bus); refused by both, it goes on as it was and says why; asked
// not to, it does not ask.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RealTime.h"
#include "RealTimeBroker.h"
#include "TempFolder.h"

extern char **environ;

namespace {

int PolicyOfThisThread() {
  int policy = -1;
  sched_param parameters{};
  pthread_getschedparam(pthread_self(), &policy, &parameters);
  return policy;
}

TEST(RealTime, WhatIsSaidIsWhatTheThreadGot) {
  std::thread([] {
    const platform::RealTime got = platform::AskForRealTime();
    EXPECT_EQ(PolicyOfThisThread(), got.granted ? SCHED_FIFO : SCHED_OTHER) << got.said;
    EXPECT_EQ(got.said.starts_with("real-time priority (SCHED_FIFO "), got.granted) << got.said;
  }).join();
}

// Makes this (forked) process one without privilege and without an allowance
// (RLIMIT_RTPRIO 0), as most users' are until they join the audio group; exits 2 or 3
// where it cannot.
void BecomeAnOrdinaryUser() {
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_RTPRIO, &none) != 0) _exit(3);
}

TEST(RealTime, RefusedTheThreadGoesOnAsItWasAndSaysWhy) {
  const pid_t child = fork();
  if (child == 0) {
    BecomeAnOrdinaryUser();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:abstract=frelisk-no-bus-here", 1);  // and no broker either
    const platform::RealTime got = platform::AskForRealTime();
    const bool said = got.said.starts_with("no real-time priority") && got.said.find("RLIMIT_RTPRIO is 0") != std::string::npos &&
                      got.said.find("no real-time broker (the system bus: Connection refused)") != std::string::npos;
    _exit(!got.granted && said && PolicyOfThisThread() == SCHED_OTHER ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: granted or not said, 2: could not drop privilege, 3: could not set the limit";
}

// A bus that answers badly: each connection hears what the case says once it has spoken,
// and then the bus hangs up (or, silent, waits for the asker to; or talks on without end).
// The asker says there is no broker, in its own words, and never waits past its deadline.
TEST(RealTime, ABusThatAnswersBadlyIsNoBroker) {
  const auto header = [](uint32_t fields, uint32_t body) {
    std::string h = "l\x02\x01\x01";
    for (const uint32_t v : {body, 7u, fields})
      for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
    return h;
  };
  // The bus's answer to the call of the serial given: a name, as it answers Hello.
  const auto answerTo = [&header](uint32_t to) {
    std::string m = header(15, 9) + std::string("\x05\x01u\0", 4);
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(to >> (8 * i)));
    return m + std::string("\x08\x01g\0\x01s\0\0\x04\0\0\0:1.1\0", 17);
  };
  enum class Then { kHangsUp, kWaits, kTalksOn };
  struct Case {
    const char *name;
    std::string answer, said;
    Then then = Then::kHangsUp;
  };
  // As a bus answers an EXTERNAL authentication without an initial response: a challenge,
  // then its verdict.
  const std::string in = "DATA\r\nOK 0123456789abcdef0123456789abcdef\r\n";
  const std::vector<Case> cases = {
      {"refused at the door", "DATA\r\nREJECTED EXTERNAL\r\n", "the system bus did not let us in"},
      {"a line without end", std::string(1 << 17, 'x'), "an answer that is not D-Bus"},  // past sd-bus's 64 KiB
      {"nothing after the door", in, "no answer in time", Then::kWaits},
      {"answers to calls never made, without end", in + answerTo(1), "no answer in time", Then::kTalksOn},
      {"a message of a gigabyte", in + header(1u << 30, 8), "an answer that is not D-Bus"},
      // A message that does not hold together is dropped unread: what is heard is the hang-up.
      {"fields of a type the bus never sends", in + header(64, 0) + std::string(64, '\x05'), "the system bus hung up"},
      {"a byte order there is not", in + "X" + header(0, 0).substr(1), "an answer that is not D-Bus"},
      {"a message cut short", in + header(16, 0xffff) + std::string(40, '\xff'), "the system bus hung up"},
  };
  std::string more;
  for (int i = 0; i < 1000; ++i) more += answerTo(999);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "frelisk-test-bad-bus-" + std::to_string(getpid());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr *>(&address), length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread bus([&] {
      const int asker = accept(listener, nullptr, nullptr);
      char heard[256];
      // The answer once the asker has spoken (talking on, more until the asker hangs up or
      // for longer than any deadline of its own); then the bus stops writing but hears the
      // asker out, so that its sending never meets a closed door.
      if (read(asker, heard, sizeof heard) > 0) send(asker, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (c.then == Then::kTalksOn && std::chrono::steady_clock::now() < end && send(asker, more.data(), more.size(), MSG_NOSIGNAL) > 0) {}
      if (c.then != Then::kWaits) shutdown(asker, SHUT_WR);
      while (read(asker, heard, sizeof heard) > 0) {}
      close(asker);
    });
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:abstract=" + name).c_str(), 1);
    const std::string said = platform::AskTheBroker(gettid(), 10);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_EQ(said, "no real-time broker (" + c.said + ")");
    bus.join();
    close(listener);
  }
}

// A bus of the test's own, as the system's: dbus-daemon on an abstract socket that any
// user may reach, whose policy lets anyone own any name and call anything, and answer a
// call that was not made to it.
class PrivateBus {
public:
  explicit PrivateBus(const std::string &folder) {
    const std::string config = folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><listen>unix:abstract=frelisk-test-bus-"
                          << getpid()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                             "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow send_requested_reply=\"false\"/>"
                             "<allow receive_requested_reply=\"false\"/></policy></busconfig>\n";
    int printed[2];
    if (pipe(printed) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, printed[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its notes on limits it may not raise
    std::string configArgument = "--config-file=" + config;
    std::vector<char *> argv = {const_cast<char *>("dbus-daemon"), configArgument.data(), const_cast<char *>("--nofork"),
                                const_cast<char *>("--print-address=3"), nullptr};
    const bool spawned = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(printed[1]);
    if (!spawned) daemon_ = 0;
    // Its address, once it listens (a line); a daemon that says nothing fails the test.
    pollfd ready{printed[0], POLLIN, 0};
    char line[512] = {};
    if (spawned && poll(&ready, 1, 10000) == 1 && read(printed[0], line, sizeof line - 1) > 0) address_ = std::string(line).substr(0, std::string(line).find('\n'));
    close(printed[0]);
  }
  ~PrivateBus() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }
  const std::string &Address() const { return address_; }

private:
  pid_t daemon_ = 0;
  std::string address_;
};

// How the stand-in broker answers: nobody owns its name; it grants (setting the thread's
// policy itself, where the test may), refuses, or refuses with a text that would take a
// terminal over; it says yes and leaves the policy as it was; or it says nothing and a
// stranger on the bus says yes for it.
enum class Answer { kNobody, kGrants, kRefuses, kRefusesRudely, kSaysYesOnly, kAStrangerSaysYes };

const std::string kRude = "\x1b]0;owned\x07\nroot# " + std::string(1000, 'y');

// The broker's part, as the desktop's plays it; it remembers what it was asked.
class StandInBroker : public QDBusVirtualObject {
public:
  Answer answer = Answer::kGrants;
  QDBusConnection *stranger = nullptr;
  std::vector<std::pair<qulonglong, uint>> asked;

  QString introspect(const QString &) const override { return {}; }
  bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
    if (message.member() != QStringLiteral("MakeThreadRealtime") || message.signature() != QStringLiteral("tu")) return false;
    const qulonglong thread = message.arguments().at(0).toULongLong();
    const uint priority = message.arguments().at(1).toUInt();
    asked.emplace_back(thread, priority);
    const auto refusal = [&](const std::string &text) {
      return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QString::fromStdString(text)));
    };
    switch (answer) {
    case Answer::kRefuses:
      return refusal("not this time");
    case Answer::kRefusesRudely:
      return refusal(kRude);
    case Answer::kAStrangerSaysYes:
      return stranger->send(message.createReply());
    case Answer::kGrants:
      if (geteuid() == 0) {
        const sched_param parameters{static_cast<int>(priority)};
        sched_setscheduler(static_cast<pid_t>(thread), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters);
      }
      [[fallthrough]];
    default:  // a yes, and no more
      return connection.send(message.createReply());
    }
  }
};

// What a child asking for real time saw: its thread, whether it was granted, the policy
// its thread then had, its RLIMIT_RTTIME then, and what was said.
struct Asked {
  long long thread = 0;
  bool granted = false;
  int policy = -1;
  unsigned long long soft = 0, hard = 0;
  std::string said;
};

constexpr rlim_t kOwnSoftLimit = 150000;  // microseconds: an asker's own, before it asks
constexpr rlim_t kBrokersBound = 200000;  // the hard limit the broker asks for, at most

// A child refused by the limits, with the soft RLIMIT_RTTIME given (the hard one
// unlimited), that asks once told to (a byte on go) and reports; should the test end
// first, the go pipe's end tells it to end too.
pid_t ForkAnAsker(const std::string &busAddress, rlim_t softLimit, const int go[2], const int report[2]) {
  const pid_t child = fork();
  if (child != 0) return child;
  close(go[1]);
  close(report[0]);
  BecomeAnOrdinaryUser();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
  const rlimit own{softLimit, RLIM_INFINITY};
  if (setrlimit(RLIMIT_RTTIME, &own) != 0) _exit(6);
  char byte = 0;
  if (read(go[0], &byte, 1) != 1) _exit(4);
  const platform::RealTime got = platform::AskForRealTime();
  rlimit after{};
  getrlimit(RLIMIT_RTTIME, &after);
  std::ostringstream line;
  line << gettid() << ' ' << got.granted << ' ' << PolicyOfThisThread() << ' ' << after.rlim_cur << ' ' << after.rlim_max << ' ' << got.said;
  const std::string text = line.str();
  _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 5);
}

class RealTimeBroker : public TempFolderTest {};

TEST_F(RealTimeBroker, RefusedByTheLimitsTheDesktopsBrokerIsAskedForTheThread) {
  const PrivateBus bus(dir.string());
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  signal(SIGPIPE, SIG_IGN);  // an asker that ended early is told of by its exit status
  // The askers are forked before Qt starts a thread of its own. Nobody owns the broker's
  // name until a case wants the broker there.
  struct Case {
    Answer answer;
    const char *name;
    rlim_t ownSoftLimit;
    int go[2], report[2];
    pid_t child;
  };
  // The one granted has no limit of its own: the bound is all it has.
  std::vector<Case> cases = {{Answer::kNobody, "nobody there", kOwnSoftLimit, {}, {}, 0},
                             {Answer::kGrants, "granted", RLIM_INFINITY, {}, {}, 0},
                             {Answer::kRefuses, "refused", kOwnSoftLimit, {}, {}, 0},
                             {Answer::kRefusesRudely, "refused in escapes", kOwnSoftLimit, {}, {}, 0},
                             {Answer::kSaysYesOnly, "a yes the policy does not show", kOwnSoftLimit, {}, {}, 0},
                             {Answer::kAStrangerSaysYes, "a stranger's yes", kOwnSoftLimit, {}, {}, 0}};
  for (Case &c : cases) {
    ASSERT_EQ(pipe(c.go), 0);
    ASSERT_EQ(pipe(c.report), 0);
    c.child = ForkAnAsker(bus.Address(), c.ownSoftLimit, c.go, c.report);
    close(c.go[0]);
    close(c.report[1]);
  }
  int argc = 1;
  char name[] = "realtime_tests";
  char *argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), QStringLiteral("broker"));
  QDBusConnection stranger = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), QStringLiteral("stranger"));
  ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
  ASSERT_TRUE(stranger.isConnected()) << stranger.lastError().message().toStdString();
  StandInBroker broker;
  broker.stranger = &stranger;
  ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), &broker));

  bool owned = false;
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer != Answer::kNobody && !owned) {
      ASSERT_TRUE(owned = connection.registerService(QStringLiteral("org.freedesktop.RealtimeKit1")));
    }
    broker.answer = c.answer;
    broker.asked.clear();
    EXPECT_EQ(write(c.go[1], "!", 1), 1);
    // The broker answers from this thread's events until the child reports (or, should it
    // never, until a deadline far beyond any machine's slowness).
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (pollfd done{c.report[0], POLLIN, 0}; std::chrono::steady_clock::now() < deadline;) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (poll(&done, 1, 10) == 1) {
        char text[4096];
        const ssize_t got = read(c.report[0], text, sizeof text);
        report.assign(text, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        break;
      }
    }
    int status = 0;
    if (report.empty()) kill(c.child, SIGKILL);
    ASSERT_EQ(waitpid(c.child, &status, 0), c.child);
    close(c.go[1]);
    close(c.report[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << WEXITSTATUS(status) << " (2: could not drop privilege, 3 or 6: could not set a limit, 4: not told to ask, 5: could not report)";
    Asked a;
    std::istringstream in(report);
    in >> a.thread >> a.granted >> a.policy >> a.soft >> a.hard;
    std::getline(in >> std::ws, a.said);

    // Only as root may the stand-in set another's policy: elsewhere its grant too is a yes
    // the policy does not show.
    const bool granted = c.answer == Answer::kGrants && geteuid() == 0;
    EXPECT_EQ(a.granted, granted) << a.said;
    EXPECT_EQ(a.policy & ~SCHED_RESET_ON_FORK, granted ? SCHED_FIFO : SCHED_OTHER) << a.said;
    if (c.answer == Answer::kNobody) {
      EXPECT_TRUE(broker.asked.empty());
      EXPECT_NE(a.said.find("no real-time broker (org.freedesktop.DBus.Error.NameHasNoOwner"), std::string::npos) << a.said;
      EXPECT_EQ(a.soft, c.ownSoftLimit) << "no broker, no limit";
      EXPECT_EQ(a.hard, RLIM_INFINITY) << "no broker, no limit";
      continue;
    }
    ASSERT_EQ(broker.asked.size(), 1u) << a.said;
    EXPECT_EQ(broker.asked.front().first, static_cast<qulonglong>(a.thread)) << "the asking thread's own id";
    EXPECT_EQ(broker.asked.front().second, 10u);
    // The broker's bound holds once it is there; a real-time thread that overruns is warned
    // (SIGXCPU) before it is killed, and without a grant the asker's own soft limit comes
    // back, within the hard one that an ordinary user cannot raise again.
    EXPECT_LE(a.hard, kBrokersBound);
    if (granted) {
      EXPECT_LT(a.soft, a.hard);
    } else {
      EXPECT_EQ(a.soft, std::min(c.ownSoftLimit, static_cast<rlim_t>(a.hard)));
      EXPECT_TRUE(a.said.starts_with("no real-time priority (")) << a.said;
      EXPECT_NE(a.said.find("RLIMIT_RTPRIO is 0"), std::string::npos) << a.said;
    }
    switch (c.answer) {
    case Answer::kGrants:
      if (granted) {
        EXPECT_EQ(a.said, "real-time priority (SCHED_FIFO 10, from the desktop's real-time broker)");
      }
      break;
    case Answer::kRefuses:
      EXPECT_NE(a.said.find("the real-time broker refused (org.freedesktop.DBus.Error.AccessDenied: not this time)"), std::string::npos) << a.said;
      break;
    case Answer::kRefusesRudely:
      EXPECT_TRUE(std::all_of(a.said.begin(), a.said.end(), [](char ch) { return ch >= 0x20 && ch < 0x7f; })) << a.said;
      EXPECT_NE(a.said.find("AccessDenied: \\x1B]0;owned\\x07\\x0Aroot# yyy"), std::string::npos) << a.said;
      EXPECT_EQ(a.said.find(std::string(500, 'y')), std::string::npos) << "bounded";
      break;
    case Answer::kSaysYesOnly:
      EXPECT_NE(a.said.find("the real-time broker said yes, but the thread is not SCHED_FIFO"), std::string::npos) << a.said;
      break;
    default:  // a stranger's yes
      EXPECT_NE(a.said.find("no real-time broker (an answer from " + stranger.baseService().toStdString() + ", not from the broker)"), std::string::npos)
          << a.said;
    }
  }
  connection.unregisterObject(QStringLiteral("/org/freedesktop/RealtimeKit1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
  QDBusConnection::disconnectFromBus(QStringLiteral("broker"));
}

TEST(RealTime, AskedNotToItDoesNotAsk) {
  setenv("FRELISK_REALTIME", "0", 1);
  std::thread([] {
    const platform::RealTime got = platform::AskForRealTime();
    EXPECT_FALSE(got.granted);
    EXPECT_NE(got.said.find("FRELISK_REALTIME=0"), std::string::npos) << got.said;
    EXPECT_EQ(PolicyOfThisThread(), SCHED_OTHER);
  }).join();
  unsetenv("FRELISK_REALTIME");
}

} // namespace
