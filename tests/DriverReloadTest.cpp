// The real library loaded, left with a stream open, unloaded and loaded again.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Open = int32_t (*)(int32_t, double *);
using Frame = int32_t (*)(int32_t, uint32_t, const uint16_t *);
using Devices = uint32_t (*)();

std::size_t OpenFiles() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(DriverReload, AStreamLeftOpenEndsAtUnloadAndTheNextLoadStartsIdle) {
  static double rate = 44100;
  static const std::vector<uint16_t> codes(441, 32767);
  const std::string capture = (std::filesystem::temp_directory_path() / ("reload-" + std::to_string(getpid()) + ".wav")).string();
  setenv("QUORVEL_STATS", "1", 1);
  setenv("QUORVEL_CAPTURE", capture.c_str(), 1);  // and its thread, and its file
  const std::size_t openFiles = OpenFiles();
  for (const char *monitor : {"none", "null"}) {  // without and with the monitor's thread
    setenv("QUORVEL_MONITOR", monitor, 1);
    for (int load = 0; load < 2; ++load) {
      void *library = dlopen(QUORVEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(library, nullptr) << dlerror();
      const auto open = reinterpret_cast<Open>(dlsym(library, "DACOutputOpen"));
      const auto frame = reinterpret_cast<Frame>(dlsym(library, "DACOutputFrameRaw"));
      EXPECT_EQ(open(0, &rate), 0) << monitor << ", load " << load;
      EXPECT_EQ(frame(0, static_cast<uint32_t>(codes.size()), codes.data()), 0);
      // A call once the monitor has opened its device: until then the library keeps
      // itself loaded (its thread may be waiting for the loader).
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      EXPECT_NE(reinterpret_cast<Devices>(dlsym(library, "GetDevices"))(), 0u);
      testing::internal::CaptureStderr();
      EXPECT_EQ(dlclose(library), 0);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_NE(said.find("1 frames played"), std::string::npos) << monitor << ", load " << load << ": " << said;
      EXPECT_EQ(dlopen(QUORVEL_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloaded";
      EXPECT_EQ(OpenFiles(), openFiles) << monitor << ", load " << load << ": nothing left open";
    }
  }
  std::filesystem::remove(capture);
  unsetenv("QUORVEL_CAPTURE");
  unsetenv("QUORVEL_STATS");
  unsetenv("QUORVEL_MONITOR");
}

} // namespace
