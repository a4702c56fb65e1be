#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "Beep.h"
#include "DetectUnit.h"
#include "MainUnit.h"
#include "RecordingQuorvel.h"

namespace {

const QString kNoDeviceRow = "<no device at this index>";
// The leading space belongs to the text, which is appended directly to the board's name.
const QString kNotForThis = " <not for this sample>";
const QString kSelect = "Select the device you want to work with and click Go.";
const QString kNoneFound = "No compatible devices found; your device may not be installed, or may not be "
                           "installed properly. Click Redetect to check again.";

// Bit n of the mask reports a device at index n. The answers are keyed by index and may include
// -3, the start-up probe, which has no bit.
recording::Script BoardsAt(uint32_t mask, std::map<int32_t, recording::BoardAnswer> boards) {
  recording::Script script;
  script.mask = mask;
  script.boards = std::move(boards);
  return script;
}

class DetectDialog : public ::testing::Test {
protected:
  void SetUp() override {
    platform::SetBeepObserver([this] { ++beeps; });
  }
  void TearDown() override {
    // The observer holds a pointer to this fixture, so it must be gone before the fixture is.
    platform::SetBeepObserver(nullptr);
  }
  void Open(recording::Script script) {
    recording::Reset(std::move(script));
    // When a test opens dialogs in a loop, the new one is fully built before the assignment
    // destroys the old one.
    dialog = std::make_unique<TDetectForm>(nullptr);
  }
  // Widgets are found by object name. A renamed widget gives a null pointer, which these helpers
  // do not check.
  QListWidget *List() { return dialog->findChild<QListWidget *>("DeviceList"); }
  QString Row(int i) { return List()->item(i)->text(); }
  QString Status() { return dialog->findChild<QPlainTextEdit *>("StatusMemo")->toPlainText(); }
  QPushButton *Button(const char *name) { return dialog->findChild<QPushButton *>(name); }

  std::unique_ptr<TDetectForm> dialog;
  int beeps = 0;
};

TEST_F(DetectDialog, OnlyBoardTwoCompatible) {
  Open(BoardsAt(1u << 2, {{2, {0, 0x8068, "Lab board"}}}));
  ASSERT_EQ(List()->count(), 32);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(Row(i), QString::number(i) + ": " + (i == 2 ? QString("Lab board") : kNoDeviceRow));
  EXPECT_EQ(Status(), kSelect);
  EXPECT_EQ(dialog->windowTitle(), "USB Device Selection");
  EXPECT_EQ(List()->currentRow(), 0);

  Button("GoButton")->click();  // row 0, not usable
  EXPECT_EQ(beeps, 1);
  // 0 means that the dialog has not been finished: a refused Go beeps and leaves it open.
  EXPECT_EQ(dialog->result(), 0);
  List()->setCurrentRow(2);
  Button("GoButton")->click();
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->SelectedDevice, 2);
}

TEST_F(DetectDialog, RowsForWhatTheDriverAnswers) {
  const std::string longName(256, 'L');
  // An answer is the status, the product, the name and, where given, the length the driver reports
  // instead of the real one.
  struct Case { const char *what; recording::BoardAnswer answer; QString row; bool usable; };
  // The rows show how a name is read: at most 256 bytes, ending early at a NUL, and empty for a
  // length of 0 or -1. Bytes that are not valid UTF-8 are taken as Latin-1, and control characters
  // become U+FFFD. An empty name does not make a board unusable; a wrong product or a failed query
  // does.
  const std::vector<Case> cases = {
      {"another product", {0, 0x1234, "Old board"}, "Old board" + kNotForThis, false},
      {"failed query", {7, 0x8068, "unseen"}, "(query failed)" + kNotForThis, false},
      {"length -1", {0, 0x8068, "Named", -1}, "", true},
      {"length 0", {0, 0x8068, "Named", 0}, "", true},
      {"length 256", {0, 0x8068, longName, 256}, QString::fromStdString(longName), true},
      {"length 300", {0, 0x8068, longName + "beyond", 300}, QString::fromStdString(longName), true},
      {"shorter length", {0, 0x8068, "Named board", 5}, "Named", true},
      {"Latin-1 bytes", {0, 0x8068, "Caf\xE9 \xB5V"}, QString::fromUtf8("Café µV"), true},
      {"UTF-8 bytes", {0, 0x8068, "M\xC3\xBCller"}, QString::fromUtf8("Müller"), true},
      {"a short name reported as 200 long", {0, 0x8068, "Short", 200}, "Short", true},
      {"a NUL within the length", {0, 0x8068, std::string("a\0b", 3)}, "a", true},
      {"control bytes", {0, 0x1234, "a\x01" "b\nc"}, QString::fromUtf8("a\uFFFDb\uFFFDc") + kNotForThis, false},
  };
  for (const Case &row : cases) {
    Open(BoardsAt(1u << 3, {{3, row.answer}}));
    EXPECT_EQ(Row(3), "3: " + row.row) << row.what;
    EXPECT_EQ(DeviceUsable[3], row.usable) << row.what;
    EXPECT_EQ(Status(), row.usable ? kSelect : kNoneFound) << row.what;
  }
}

TEST_F(DetectDialog, MaskZeroQueriesNothing) {
  Open(BoardsAt(0, {}));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(Row(i), QString::number(i) + ": " + kNoDeviceRow);
  EXPECT_EQ(Status(), kNoneFound);
  // With no bit set, no index is queried, so the one call is the look itself.
  EXPECT_EQ(recording::CallNames(), std::vector<std::string>{"GetDevices"});
  Button("GoButton")->click();
  EXPECT_EQ(beeps, 1);
}

TEST_F(DetectDialog, RedetectRefillsTheListWithNoRowSelected) {
  Open(BoardsAt(1, {{0, {0, 0x8068, "Zero"}}}));
  Button("DetectButton")->click();
  EXPECT_EQ(List()->count(), 32);
  EXPECT_TRUE(List()->selectedItems().isEmpty());
  // Row 0 is usable, but after Redetect nothing is selected, so Go has nothing to accept and
  // beeps.
  Button("GoButton")->click();
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(dialog->result(), 0);
}

TEST_F(DetectDialog, EscapeDoesNothingAndEnterAtOnceIsGoOnRowZero) {
  Open(BoardsAt(1, {{0, {0, 0x8068, "Zero"}}}));
  dialog->show();
  QApplication::setActiveWindow(dialog.get());
  // Focus and key presses depend on the window being active, which the window system grants some
  // time after show.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  EXPECT_EQ(QApplication::focusWidget(), Button("GoButton"));
  // A QDialog closes on Escape unless the key is intercepted, so this fails if that handling is
  // lost.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  List()->setFocus();
  QTest::keyClick(List(), Qt::Key_Return);  // Enter on the list presses nothing
  EXPECT_TRUE(dialog->isVisible());
  Button("GoButton")->setFocus();
  QTest::keyClick(Button("GoButton"), Qt::Key_Return);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->SelectedDevice, 0);
  // A default button would also be pressed by Enter on the list, which must do nothing.
  EXPECT_FALSE(Button("GoButton")->isDefault());
}

// The start-up probe, through the main window.
class StartUp : public ::testing::Test {
protected:
  void TearDown() override { platform::SetBeepObserver(nullptr); }
  // Runs fn on the dialog as soon as it is shown modally.
  static void OnDialog(std::function<void(TDetectForm *)> fn) {
    // The main window's constructor blocks inside the dialog, so fn has to be queued beforehand;
    // the timer fires once the dialog's own event loop runs. The cast gives null if no such dialog
    // is up, which the callers check first.
    QTimer::singleShot(0, [fn] { fn(qobject_cast<TDetectForm *>(QApplication::activeModalWidget())); });
  }
};

TEST_F(StartUp, ACompatibleBoardAtMinusThreeShowsNoDialog) {
  recording::Reset();
  TForm1 form;
  EXPECT_FALSE(form.ProgramEnded());
  EXPECT_EQ(DeviceIndex, -3);
  EXPECT_EQ(recording::CallNames(), std::vector<std::string>{"QueryDeviceInfo"});
  EXPECT_EQ(recording::Calls()[0].index, -3);
}

TEST_F(StartUp, TheBoardChosenWithGoTakesEveryLaterCall) {
  // The probe at -3 finds another product, which brings up the dialog. Of the two devices listed
  // there, only index 2 is compatible.
  recording::Reset(BoardsAt(0b101, {{-3, {0, 0x1234, ""}}, {0, {0, 0x1234, "Other"}}, {2, {0, 0x8068, "Ours"}}}));
  // A global that outlives each window, put into a known state before the calls are counted.
  BoardRangeSet = false;
  OnDialog([](TDetectForm *dialog) {
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QListWidget *>("DeviceList")->setCurrentRow(2);
    dialog->findChild<QPushButton *>("GoButton")->click();
  });
  TForm1 form;
  EXPECT_FALSE(form.ProgramEnded());
  EXPECT_EQ(DeviceIndex, 2);
  EXPECT_EQ(form.findChild<QLabel *>("StartFreqLabel")->text(), "Starting Frequency: 880 Hz");
  // Drops the calls made during start-up, so that only those of the button are checked.
  recording::Reset();
  form.findChild<QPushButton *>("OnceButton")->click();
  for (const recording::Call &call : recording::Calls()) EXPECT_EQ(call.index, 2) << call.name;
  // Without the count, the loop above would also pass if nothing had been called.
  EXPECT_EQ(recording::Calls().size(), 2u);
}

TEST_F(StartUp, ClosingTheDialogEndsTheProgramWithoutUsingTheWindow) {
  recording::Reset(BoardsAt(0, {}));
  OnDialog([](TDetectForm *dialog) {
    ASSERT_NE(dialog, nullptr);
    dialog->close();
  });
  TForm1 form;
  EXPECT_TRUE(form.ProgramEnded());
  EXPECT_FALSE(form.isVisible());
  // The caption still has no frequency, unlike after a successful start, so the rest of the set-up
  // was skipped.
  EXPECT_EQ(form.findChild<QLabel *>("StartFreqLabel")->text(), "Starting Frequency");
  EXPECT_EQ(recording::CallNames(), (std::vector<std::string>{"QueryDeviceInfo", "GetDevices"}));
  // The quit queued during creation ends the event loop as soon as it runs.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  // The queued quit gives 0 and the five-second timer 1, so a missing quit fails the test instead
  // of hanging it.
  EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace
