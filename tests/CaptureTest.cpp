// The simulated board's capture file, as the real library writes it, is whole after the
// process is killed mid-stream.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Synthesis.h"

extern char **environ;

TEST(Capture, IsWholeAfterSigtermMidStream) {
  const std::string path = (std::filesystem::temp_directory_path() / "frelisk-sigterm.wav").string();
  std::filesystem::remove(path);
  setenv("QUORVEL_CAPTURE", path.c_str(), 1);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char *argv[] = {const_cast<char *>(STREAM_TO_BOARD), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, STREAM_TO_BOARD, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  ASSERT_EQ(spawned, 0);
  char said[16] = {};
  const ssize_t got = read(out[0], said, sizeof said - 1);
  close(out[0]);
  ASSERT_GT(got, 0);
  EXPECT_STREQ(said, "streaming\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // two or three chirps play
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  TARBWave chirp;
  GenerateChirp(chirp, 880, 220, 44100);
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 1);
  std::vector<short> samples(static_cast<std::size_t>(info.frames));
  EXPECT_EQ(sf_read_short(file, samples.data(), info.frames), info.frames);
  sf_close(file);
  // Whole chirps back to back, code for code, none lost.
  ASSERT_GE(samples.size(), 2 * chirp.Length());
  EXPECT_EQ(samples.size() % chirp.Length(), 0u);
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(static_cast<uint16_t>(samples[i] + 32768), chirp[i % chirp.Length()]) << "sample " << i;
  std::filesystem::remove(path);
}
