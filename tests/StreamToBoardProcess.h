// stream_to_board in a process of its own, on the real library: the tests that need a
// process to kill, or a library loaded with a given environment, start it through here.
#ifndef STREAMTOBOARDPROCESS_H
#define STREAMTOBOARDPROCESS_H

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char **environ;

struct StreamToBoardProcess {
  pid_t pid = -1;
  int out = -1, err = -1;  // its standard output and error, read here

  // Starts it with args and these variables added to the environment; pid -1 if it cannot.
  StreamToBoardProcess(const std::vector<std::string> &args, const std::map<std::string, std::string> &variables) {
    for (const auto &[name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) == 0 && pipe(errPipe) == 0) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
      std::vector<char *> argv{const_cast<char *>(STREAM_TO_BOARD)};
      for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
      argv.push_back(nullptr);
      if (posix_spawn(&pid, STREAM_TO_BOARD, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
      posix_spawn_file_actions_destroy(&actions);
      close(outPipe[1]);
      close(errPipe[1]);
      out = outPipe[0];
      err = errPipe[0];
    }
    for (const auto &[name, value] : variables) unsetenv(name.c_str());
  }
  ~StreamToBoardProcess() {
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (pid > 0) Wait();
  }
  StreamToBoardProcess(const StreamToBoardProcess &) = delete;
  StreamToBoardProcess &operator=(const StreamToBoardProcess &) = delete;

  // Everything it writes to fd until it closes it.
  static std::string ReadAll(int fd) {
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
    return said;
  }
  // Its wait status, once it has ended.
  int Wait() {
    int status = -1;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

#endif
