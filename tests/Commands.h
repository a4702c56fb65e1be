// Running a program under test as a user runs it, and reading the figures it prints.
#ifndef TESTS_COMMANDS_H
#define TESTS_COMMANDS_H

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

// What a command prints (standard error too), and its status.
inline std::pair<int, std::string> RunCommand(const std::string &command) {
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  std::string said;
  char buffer[4096];
  while (pipe != nullptr)
    if (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe); n > 0) said.append(buffer, n);
    else break;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  return {WEXITSTATUS(status), said};
}

// A command (by the shell, which execs it) stopped by Ctrl+C once its standard error has
// said when: its status and all it said there.
inline std::pair<int, std::string> InterruptedWhenSaid(const std::string &command, const std::string &when) {
  int errors[2];
  if (pipe(errors) != 0) return {-1, "no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    dup2(errors[1], STDERR_FILENO);
    close(errors[0]);
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(errors[1]);
  std::string said;
  char c = 0;
  while (said.find(when) == std::string::npos && read(errors[0], &c, 1) == 1) said += c;
  kill(child, SIGINT);
  while (read(errors[0], &c, 1) == 1) said += c;
  close(errors[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return {-1, said};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), said};
}

// The same, with a disk of its own of kilobytes mounted on folder (a tmpfs, in a mount
// namespace of the command's own, made as it runs); status 77 where none can be mounted here.
inline std::pair<int, std::string> RunOnASmallDisk(const std::string &folder, int kilobytes, const std::string &command) {
  const std::string script = folder + ".sh";
  std::ofstream(script) << "mount -t tmpfs -o size=" << kilobytes << "k frelisk '" << folder << "' || exit 77\n" << command << '\n';
  return RunCommand("mkdir -p '" + folder + "' && { unshare -rm true >/dev/null 2>&1 || exit 77; } && unshare -rm sh '" + script + "'");
}

// A figure of "name value unit" lines (lines starting with a newline), as a number.
inline double Figure(const std::string &lines, const std::string &name) {
  const std::size_t at = lines.find('\n' + name + ' ');
  return at == std::string::npos ? NAN : std::strtod(lines.c_str() + at + name.size() + 2, nullptr);
}

#endif
