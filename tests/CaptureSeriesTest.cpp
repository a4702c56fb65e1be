// The names of a capture's files: every name the board makes, the scope finds.
#include <gtest/gtest.h>

#include <CaptureFormat.h>
#include <filesystem>

#include "Capture.h"
#include "ScopeWindow.h"
#include "TempFolder.h"

namespace {

class CaptureSeries : public TempFolderTest {};

TEST_F(CaptureSeries, TheScopeFindsEveryFileTheBoardMakes) {
  const std::vector<uint16_t> frame(100, 40000);
  std::filesystem::create_directory(dir / "takes.wav");
  for (const char *first : {"cap.wav", "run.2.wav", "2024.05.wav", "takes.wav/a.wav", "nowav", ".wav"}) {
    const std::string path = At(first);
    {
      board::Capture capture(path);
      for (const double rate : {1000, 2000, 3000}) capture.Write(rate, frame.data(), frame.size());
    }
    for (int n = 1; n <= 3; ++n) {
      const std::string file = capture::SeriesPath(path, n);
      ASSERT_TRUE(std::filesystem::exists(file)) << file;
      const auto members = capture::SeriesMembersOf(file);
      EXPECT_NE(std::find(members.begin(), members.end(), capture::SeriesMember{path, n}), members.end()) << file;
      // Opened by hand, a file of the series is taken as that file of it.
      EXPECT_EQ(SeriesOfFileOpenedByHand(QString::fromStdString(file)), (capture::SeriesMember{path, n})) << file;
    }
  }
  EXPECT_EQ(capture::SeriesPath(At("run.2.wav"), 2), At("run.2.2.wav"));
  EXPECT_EQ(capture::SeriesPath(At("takes.wav/a"), 2), At("takes.wav/a.2.wav"));
  // Not numbers of a series: a leading zero, a 1, no digits.
  for (const char *name : {"x.02.wav", "x.1.wav", "x..wav", "x.2.WAV"})
    EXPECT_EQ(capture::SeriesMembersOf(At(name)), (std::vector<capture::SeriesMember>{{At(name), 1}})) << name;
}

} // namespace
