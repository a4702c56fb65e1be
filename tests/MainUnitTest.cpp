/*
 * Drives a real TForm1 with clicks, key presses and slider moves, and compares its labels, buttons
 * and reported errors, and the DAC calls recorded meanwhile, with what is expected. The fixture
 * clears the recording, builds a new window for each test and destroys it afterwards, when no
 * breach may have been recorded. Streaming tests start a worker, run the event loop until enough
 * frames are recorded, then stop it and look at the order of the calls. The recording grows until
 * the next Reset, so its counts can span several streams. The frequency text is tested at the end
 * without a window.
 */
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "Handlers.h"
#include "MainUnit.h"
#include "RecordingQuorvel.h"
#include "Synthesis.h"
#include "TThread.h"

using recording::Call;

namespace {

// The codes a play of these settings should hand over, worked out by the reference generator. They
// are copied into the vector because the wave ends with this function.
std::vector<uint16_t> Chirp(double startHz, double endHz, double clockHz) {
  TARBWave wave;
  GenerateChirpReference(wave, startHz, endHz, clockHz);
  return {wave.Data(), wave.Data() + wave.Length()};
}

// Copies of the recorded calls of one name, in the order recorded; empty if there were none.
std::vector<Call> CallsNamed(const std::string &name) {
  std::vector<Call> found;
  for (const Call &call : recording::Calls())
    if (call.name == name) found.push_back(call);
  return found;
}

class MainWindow : public ::testing::Test {
protected:
  void SetUp() override {
    recording::Reset();
    // A global that outlives the window: left true by an earlier test, it would keep
    // DACSetBoardRange out of this test's calls.
    BoardRangeSet = false;
    platform::SetHandlerErrorObserver([this](const std::exception &e) { errors.push_back(e.what()); });
    // Built last, so that the constructor's own QueryDeviceInfo lands in the fresh recording and
    // the observer is already in place.
    form = std::make_unique<TForm1>();
  }
  void TearDown() override {
    // The window goes first, while the observer can still add to errors; only then is the
    // observer, which holds this fixture's pointer, taken away.
    form.reset();
    platform::SetHandlerErrorObserver(nullptr);
    // Repeated here because a test that leaves early at an ASSERT would otherwise pass the
    // simulated failure on to the next one.
    platform::SimulateThreadStartFailure(false);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(recording::Breaches().empty()) << recording::Breaches().front();
  }

  // Finds a widget by object name and type. findChild gives null when either does not match, so
  // the names here must be exactly the form's.
  template <typename T> T *Get(const char *name) { return form->findChild<T *>(name); }
  QString Text(const char *label) { return Get<QLabel>(label)->text(); }
  // A real mouse click, which a disabled button ignores; tests that need the handler regardless
  // call it directly.
  void Click(const char *button) { QTest::mouseClick(Get<QPushButton>(button), Qt::LeftButton); }
  void ExpectButtons(bool once, bool start, bool stop) {
    EXPECT_EQ(Get<QPushButton>("OnceButton")->isEnabled(), once);
    EXPECT_EQ(Get<QPushButton>("StartButton")->isEnabled(), start);
    EXPECT_EQ(Get<QPushButton>("StopButton")->isEnabled(), stop);
  }
  // Waits until that many frames are recorded since the last Reset, over all streams and not just
  // the current one. It gives up quietly after 2000 turns of at least 1 ms, leaving the caller's
  // expectations to fail. qWait keeps the event loop running meanwhile.
  void WaitForFrames(std::size_t frames) {
    for (int i = 0; i < 2000 && CallsNamed("DACOutputFrameRaw").size() < frames; ++i) QTest::qWait(1);
  }

  std::unique_ptr<TForm1> form;
  // What the observer was told, oldest first. A test with several rounds clears it itself.
  std::vector<std::string> errors;
};

TEST_F(MainWindow, StartsIdleWithTheDesignValuesOnTheLabels) {
  EXPECT_EQ(DeviceIndex, -3);
  EXPECT_EQ(Text("StartFreqLabel"), "Starting Frequency: 880 Hz");
  EXPECT_EQ(Text("EndFreqLabel"), "Ending Frequency: 220 Hz");
  EXPECT_EQ(Text("SampleRateLabel"), "Sample Rate: 44100 Hz");
  EXPECT_EQ(form->windowTitle(), "Frelisk");
  ExpectButtons(true, true, false);
  EXPECT_EQ(Get<QPlainTextEdit>("BlurbMemo")->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(Get<QPlainTextEdit>("BlurbMemo")->toPlainText().split('\n').size(), 5);
  // Opening the window only queries the device; the board's range waits for the first play.
  EXPECT_EQ(recording::CallNames(), std::vector<std::string>{"QueryDeviceInfo"});
}

TEST_F(MainWindow, SlidersHaveTheirDesignRangesAndSteps) {
  struct Row { const char *name; int min, max, value, single, page, tick; };
  // Twelve steps make an octave, hence the tick every 12: 0 is 27.5 Hz, 36 is 27.5 * 2^3 = 220 Hz,
  // 60 is 880 Hz and 120, ten octaves up, 28160 Hz.
  for (const Row &row : {Row{"StartFreqTrack", 0, 120, 60, 1, 2, 12}, Row{"EndFreqTrack", 0, 120, 36, 1, 2, 12},
                         Row{"SampleRateTrack", 44100, 4410000, 44100, 100, 10000, 88200}}) {
    const QSlider *slider = Get<QSlider>(row.name);
    EXPECT_EQ(slider->minimum(), row.min) << row.name;
    EXPECT_EQ(slider->maximum(), row.max) << row.name;
    EXPECT_EQ(slider->value(), row.value) << row.name;
    EXPECT_EQ(slider->singleStep(), row.single) << row.name;
    EXPECT_EQ(slider->pageStep(), row.page) << row.name;
    EXPECT_EQ(slider->tickInterval(), row.tick) << row.name;
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow) << row.name;
  }
}

TEST_F(MainWindow, TabOrderAndMnemonics) {
  QStringList order;
  QWidget *w = Get<QSlider>("StartFreqTrack");
  // The focus chain is a ring of all the window's widgets, labels included, so those that Tab does
  // not stop at are skipped before each name is taken.
  for (int i = 0; i < 7; ++i, w = w->nextInFocusChain()) {
    while (!(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
    order << w->objectName();
  }
  EXPECT_EQ(order, QStringList({"StartFreqTrack", "EndFreqTrack", "SampleRateTrack", "OnceButton", "StartButton",
                                "StopButton", "BlurbMemo"}));
  EXPECT_EQ(Get<QPushButton>("OnceButton")->shortcut(), QKeySequence("Alt+P"));
  EXPECT_EQ(Get<QPushButton>("StartButton")->shortcut(), QKeySequence("Alt+S"));
  EXPECT_EQ(Get<QPushButton>("StopButton")->shortcut(), QKeySequence("Alt+T"));
}

TEST_F(MainWindow, ResizingStretchesThePanelAndKeepsTheMemoAtTheRight) {
  form->resize(512, 192);
  form->show();
  QApplication::processEvents();
  const QPoint startAt = Get<QPushButton>("StartButton")->pos();
  const QPoint onceAt = Get<QPushButton>("OnceButton")->pos();
  EXPECT_EQ(onceAt, QPoint(8, 160));
  EXPECT_EQ(startAt, QPoint(144, 160));
  EXPECT_EQ(Get<QPushButton>("StopButton")->pos(), QPoint(200, 160));
  // 300 pixels wider and 108 taller: the memo keeps its 256 and ends at the last column, 811, the
  // sliders get the remaining 812 - 256 = 556, and Start moves right by 300. The buttons' height
  // in the window does not change.
  form->resize(812, 300);
  QApplication::processEvents();
  const auto *memo = Get<QPlainTextEdit>("BlurbMemo");
  EXPECT_EQ(memo->width(), 256);
  EXPECT_EQ(memo->geometry().right(), 811);
  EXPECT_EQ(Get<QSlider>("StartFreqTrack")->width(), 556);
  EXPECT_EQ(Get<QPushButton>("StartButton")->pos(), startAt + QPoint(300, 0));
  EXPECT_EQ(Get<QPushButton>("OnceButton")->pos(), onceAt);
}

TEST_F(MainWindow, LabelsFollowKeysOnTheSliders) {
  auto *start = Get<QSlider>("StartFreqTrack");
  auto *rate = Get<QSlider>("SampleRateTrack");
  QTest::keyClick(start, Qt::Key_Home);
  EXPECT_EQ(Text("StartFreqLabel"), "Starting Frequency: 27.5 Hz");
  QTest::keyClick(start, Qt::Key_Right);
  EXPECT_EQ(Text("StartFreqLabel"), "Starting Frequency: 29.1 Hz");
  QTest::keyClick(Get<QSlider>("EndFreqTrack"), Qt::Key_End);
  EXPECT_EQ(Text("EndFreqLabel"), "Ending Frequency: 28160 Hz");
  QTest::keyClick(rate, Qt::Key_Right);
  EXPECT_EQ(Text("SampleRateLabel"), "Sample Rate: 44200 Hz");
  QTest::keyClick(rate, Qt::Key_PageUp);
  EXPECT_EQ(Text("SampleRateLabel"), "Sample Rate: 54200 Hz");
}

TEST_F(MainWindow, PlayOnceSetsTheRangeOnceAndPlaysTheChirpOfTheSliders) {
  Click("OnceButton");
  Get<QSlider>("SampleRateTrack")->setValue(4410000);
  Get<QSlider>("StartFreqTrack")->setValue(120);
  Click("OnceButton");
  EXPECT_EQ(recording::CallNames(), (std::vector<std::string>{"QueryDeviceInfo", "DACSetBoardRange",
                                                              "DACOutputProcess", "DACOutputProcess"}));
  // Copied out, since the vector that at(0) refers into is gone at the end of the statement.
  const Call range = CallsNamed("DACSetBoardRange").at(0);
  EXPECT_EQ(range.index, -3);
  EXPECT_EQ(range.flags, 0u);
  const std::vector<Call> plays = CallsNamed("DACOutputProcess");
  EXPECT_EQ(plays[0].index, -3);
  EXPECT_EQ(plays[0].rate, 44100);
  // A quarter of a second at either rate: 44100 / 4 = 11025 codes, and 4410000 / 4 = 1102500
  // below.
  EXPECT_EQ(plays[0].count, 11025u);
  EXPECT_EQ(plays[0].codes, Chirp(880, 220, 44100));
  EXPECT_EQ(plays[1].rate, 4410000);
  EXPECT_EQ(plays[1].count, 1102500u);
  EXPECT_EQ(plays[1].codes, Chirp(28160, 220, 4410000));
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainWindow, StartStreamsOnOneWorkerUntilStopHasClosedIt) {
  Click("StartButton");
  ExpectButtons(false, false, true);
  WaitForFrames(3);
  Click("StopButton");
  // The close has returned by the time Stop does.
  const std::vector<Call> calls = recording::Calls();
  // Guards the fixed indices below: the query is call 0, the range 1, the open 2, then come the
  // frames and last the close.
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(calls[1].name, "DACSetBoardRange");
  EXPECT_EQ(calls[2].name, "DACOutputOpen");
  EXPECT_EQ(calls[2].rate, 44100);
  EXPECT_EQ(calls.back().name, "DACOutputClose");
  EXPECT_EQ(calls.back().flags, 0xFFFFFFFFu);
  for (std::size_t i = 3; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].name, "DACOutputFrameRaw");
    EXPECT_EQ(calls[i].count, 11025u);
  }
  EXPECT_EQ(calls[3].codes, Chirp(880, 220, 44100));
  // From open to close the calls come from one thread, and that is not the window's.
  for (std::size_t i = 2; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].index, -3);
    EXPECT_EQ(calls[i].thread, calls[2].thread);
  }
  EXPECT_NE(calls[2].thread, std::this_thread::get_id());
  EXPECT_EQ(StreamThread, nullptr);
  ExpectButtons(true, true, false);
}

TEST_F(MainWindow, EachStartComputesTheChirpAfreshAndTheRangeIsSetOnce) {
  Click("OnceButton");
  Click("StartButton");
  WaitForFrames(1);
  Get<QSlider>("EndFreqTrack")->setValue(60);
  Click("StopButton");
  // Clears the first stream's calls but not BoardRangeSet, so what follows is the second stream
  // alone, and a second range call would show.
  recording::Reset();
  Click("StartButton");
  WaitForFrames(1);
  Click("StopButton");
  EXPECT_TRUE(CallsNamed("DACSetBoardRange").empty());
  // The end slider was moved to 60, also 880 Hz, during the first stream; the next start has to
  // pick it up.
  EXPECT_EQ(CallsNamed("DACOutputFrameRaw").at(0).codes, Chirp(880, 880, 44100));
}

TEST_F(MainWindow, PlayOnceOrStartWhileStreamingStopsTheStreamFirst) {
  Click("StartButton");
  WaitForFrames(1);
  // Called directly because Play Once is disabled while streaming and a click would do nothing.
  form->OnceButtonClick(nullptr);
  std::vector<std::string> names = recording::CallNames();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "DACOutputClose");
  EXPECT_EQ(names.back(), "DACOutputProcess");
  ExpectButtons(true, true, false);

  Click("StartButton");
  WaitForFrames(2);
  form->StartButtonClick(nullptr);
  WaitForFrames(3);
  Click("StopButton");
  names = recording::CallNames();
  // Three streams: the one Play Once ended, the one the second Start ended, and the one that Start
  // opened.
  EXPECT_EQ(std::count(names.begin(), names.end(), "DACOutputOpen"), 3);
  EXPECT_EQ(std::count(names.begin(), names.end(), "DACOutputClose"), 3);
}

TEST_F(MainWindow, ClosingTheWindowWhileStreamingStopsTheStream) {
  Click("StartButton");
  WaitForFrames(1);
  form->close();
  // Checked without waiting, so close() must not return before the worker has closed the output.
  EXPECT_EQ(recording::CallNames().back(), "DACOutputClose");
  EXPECT_EQ(StreamThread, nullptr);
}

TEST_F(MainWindow, AWorkerThatCannotStartLeavesTheWindowIdle) {
  platform::SimulateThreadStartFailure(true);
  Click("StartButton");
  ExpectButtons(true, true, false);
  EXPECT_EQ(StreamThread, nullptr);
  EXPECT_TRUE(CallsNamed("DACOutputOpen").empty());
  EXPECT_TRUE(CallsNamed("DACOutputClose").empty());
  ASSERT_EQ(errors.size(), 1u);
  platform::SimulateThreadStartFailure(false);
  Click("StartButton");
  WaitForFrames(1);
  Click("StopButton");
  EXPECT_EQ(CallsNamed("DACOutputClose").size(), 1u);
}

// Stop follows each start with no wait between. Even so, every start must give one open and one
// close, and the frames must come to at least one per start.
TEST_F(MainWindow, ManyQuickStartsAndStopsKeepTheContract) {
  for (int i = 0; i < 50; ++i) {
    Click("StartButton");
    Click("StopButton");
  }
  const std::vector<std::string> names = recording::CallNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "DACOutputOpen"), 50);
  EXPECT_EQ(std::count(names.begin(), names.end(), "DACOutputClose"), 50);
  EXPECT_GE(std::count(names.begin(), names.end(), "DACOutputFrameRaw"), 50);
}

TEST_F(MainWindow, AFailingBoardEndsTheStreamAndIsReported) {
  struct Case { const char *call; int after; const char *report; std::size_t frames; };
  for (const Case &row : {Case{"DACOutputFrameRaw", 2, "The board failed: DACOutputFrameRaw answered status 8 (the output failed).", 3},
                          Case{"DACOutputOpen", 0, "The board failed: DACOutputOpen answered status 8 (the output failed).", 0}}) {
    // The number is how many calls succeed first: with 2, the third frame answers 8 and is itself
    // recorded, hence 3 frames. With 0 the very first open fails and no frame follows.
    recording::Reset({.failure = recording::Failure{row.call, row.after, 8}});
    errors.clear();
    Click("StartButton");
    for (int i = 0; i < 2000 && errors.empty(); ++i) QTest::qWait(1);
    ASSERT_EQ(errors, std::vector<std::string>{row.report}) << row.call;
    ExpectButtons(true, true, false);
    EXPECT_EQ(StreamThread, nullptr);
    // The worker stopped calling at the failure, and closed what it opened.
    QTest::qWait(20);
    const std::vector<std::string> names = recording::CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "DACOutputFrameRaw"), row.frames) << row.call;
    // Holds for both rows: a failed open is followed by a close too.
    EXPECT_EQ(names.back(), "DACOutputClose") << row.call;
  }
}

TEST_F(MainWindow, AFailingPlayOnceIsReported) {
  recording::Reset({.failure = recording::Failure{"DACOutputProcess", 1, 3}});
  Click("OnceButton");
  EXPECT_TRUE(errors.empty());
  Click("OnceButton");
  EXPECT_EQ(errors, std::vector<std::string>{"The board failed: DACOutputProcess answered status 3 (no codes were given)."});
  ExpectButtons(true, true, false);
}

TEST_F(MainWindow, EnterPressesTheFocusedButtonAndFocusFollowsTheStream) {
  form->show();
  QApplication::setActiveWindow(form.get());
  // Without an active window focusWidget() is null and the key clicks below would have no target.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    recording::Reset();
    Get<QPushButton>("OnceButton")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_EQ(CallsNamed("DACOutputProcess").size(), 1u);
    Get<QPushButton>("StartButton")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), key);
    ExpectButtons(false, false, true);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "StopButton");
    QTest::keyClick(QApplication::focusWidget(), key);
    ExpectButtons(true, true, false);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "StartButton");
    Get<QSlider>("StartFreqTrack")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), key);  // nothing else presses a button
    EXPECT_EQ(CallsNamed("DACOutputOpen").size(), 1u);
    EXPECT_EQ(CallsNamed("DACOutputProcess").size(), 1u);
  }
}

} // namespace

namespace {

TEST(FrequencyText, IsTheFrequencyToATenthWithTheGivenSeparator) {
  struct Row { int position; const char *point, *comma; };
  // Rounded, not cut off: position 49 is 466.16 Hz and reads 466.2, while 9 is 46.249 Hz and reads
  // 46.2. A whole number has no decimals, so the separator does not show.
  for (const Row &row : {Row{0, "27.5", "27,5"}, Row{1, "29.1", "29,1"}, Row{9, "46.2", "46,2"},
                         Row{49, "466.2", "466,2"}, Row{60, "880", "880"}, Row{120, "28160", "28160"}}) {
    EXPECT_EQ(FrequencyText(NoteFrequency(row.position), "."), row.point) << row.position;
    EXPECT_EQ(FrequencyText(NoteFrequency(row.position), ","), row.comma) << row.position;
  }
}

} // namespace
