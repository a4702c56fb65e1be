// Real-time scheduling for a thread that feeds the board: granted, the thread runs
// SCHED_FIFO; refused, it goes on as it was and says why; asked not to, it does not ask.
#include <gtest/gtest.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "RealTime.h"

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

TEST(RealTime, RefusedTheThreadGoesOnAsItWasAndSaysWhy) {
  // A process without privilege and without an allowance (RLIMIT_RTPRIO 0), as most
  // users' are until they join the audio group.
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) _exit(3);
    const platform::RealTime got = platform::AskForRealTime();
    const bool said = got.said.find("no real-time priority") == 0 && got.said.find("RLIMIT_RTPRIO is 0") != std::string::npos;
    _exit(!got.granted && said && PolicyOfThisThread() == SCHED_OTHER ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: granted or not said, 2: could not drop privilege, 3: could not set the limit";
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
