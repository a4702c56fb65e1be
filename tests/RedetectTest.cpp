// Redetect on the real simulated board: a board plugged in after start-up is found.
// The test's environment names the board file (QUORVEL_BOARDS_FILE) before the library
// loads; the test writes that file.
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DetectUnit.h"

namespace {

TEST(Redetect, FindsABoardPluggedInAfterStartUp) {
  const std::string file = std::getenv("QUORVEL_BOARDS_FILE");
  std::filesystem::remove(file);
  TDetectForm dialog(nullptr);
  auto *list = dialog.findChild<QListWidget *>("DeviceList");
  auto *status = dialog.findChild<QPlainTextEdit *>("StatusMemo");
  EXPECT_EQ(list->item(3)->text(), "3: <no device at this index>");
  EXPECT_TRUE(status->toPlainText().startsWith("No compatible devices found"));

  std::ofstream(file) << "3:0x8068:Bench board\n";
  dialog.findChild<QPushButton *>("DetectButton")->click();
  EXPECT_EQ(list->item(3)->text(), "3: Bench board");
  EXPECT_EQ(status->toPlainText(), "Select the device you want to work with and click Go.");
  EXPECT_TRUE(DeviceUsable[3]);
  std::filesystem::remove(file);
}

} // namespace
