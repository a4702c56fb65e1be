// A folder of a test's own under the system's temporary folder, removed with everything
// in it when the test ends.
#ifndef TEMPFOLDER_H
#define TEMPFOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>

#include <filesystem>
#include <string>

// The folder is made when the fixture is constructed, before any member of a derived
// fixture asks for a path in it.
class TempFolderTest : public ::testing::Test {
protected:
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string At(const std::string &name) const { return (dir / name).string(); }

  const std::filesystem::path dir = Made();

private:
  static std::filesystem::path Made() {
    std::string pattern = (std::filesystem::temp_directory_path() / "frelisk-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::filesystem::filesystem_error("no temporary folder", pattern, std::error_code(errno, std::generic_category()));
    return pattern;
  }
};

#endif
