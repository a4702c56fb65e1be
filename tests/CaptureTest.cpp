// The simulated board's capture file, as the real library writes it, is whole after the
// process is killed mid-stream.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "StreamToBoardProcess.h"
#include "Synthesis.h"
#include "TempFolder.h"

class Capture : public TempFolderTest {};

TEST_F(Capture, IsWholeAfterSigtermMidStream) {
  const std::string path = At("sigterm.wav"), analog = At("analog.wav");
  StreamToBoardProcess process({}, {{"QUORVEL_CAPTURE", path}, {"QUORVEL_ANALOG_CAPTURE", analog}, {"QUORVEL_MONITOR", "none"}});
  ASSERT_GT(process.pid, 0);
  char said[16] = {};
  ASSERT_GT(read(process.out, said, sizeof said - 1), 0);
  EXPECT_STREQ(said, "streaming\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // two or three chirps play
  kill(process.pid, SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(process.Wait()));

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

  // The analog output beside it: a float WAV at eight times the rate, whole up to the
  // output known when the process was killed.
  SNDFILE *floats = sf_open(analog.c_str(), SFM_READ, &info);
  ASSERT_NE(floats, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 8 * 44100);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  EXPECT_EQ(info.frames % 8, 0);
  EXPECT_GE(info.frames, 8 * static_cast<sf_count_t>(samples.size() - 2 * chirp.Length()));
  EXPECT_LE(info.frames, 8 * static_cast<sf_count_t>(samples.size()));
  std::vector<float> values(static_cast<std::size_t>(info.frames));
  EXPECT_EQ(sf_read_float(floats, values.data(), info.frames), info.frames);
  sf_close(floats);
  for (std::size_t k = 0; k < values.size(); k += 8)
    ASSERT_NEAR(values[k], samples[k / 8] / 32768.0, 1e-6) << "output " << k << ": the code's own value at its instant";
}
