// A folder of a test's own under the system's temporary folder, removed with everything
// in it when the test ends.
#ifndef TEMPFOLDER_H
#define TEMPFOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class TempFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "frelisk-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string At(const std::string &name) const { return (dir / name).string(); }

  std::filesystem::path dir;
};

#endif
