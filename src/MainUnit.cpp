#include "MainUnit.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QCoreApplication>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "DetectUnit.h"
#include "Handlers.h"
#include "Placement.h"
#include "Locale.h"
#include <quorvel/Quorvel.h>
#include "Synthesis.h"

int32_t DeviceIndex = QUORVEL_PROBE_INDEX;
bool BoardRangeSet = false;
std::unique_ptr<TStreamThread> StreamThread;

QString FrequencyText(double hz, const QString &decimalSeparator) {
  const long long tenths = std::llrint(static_cast<long double>(hz) * 10.0L);  // ties to even
  const long double shown = static_cast<long double>(tenths) * 0.1L;
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, shown, std::chars_format::general, 15);
  return QString::fromLatin1(text, written.ptr - text).replace(QLatin1Char('.'), decimalSeparator);
}

TForm1::TForm1(QWidget *parent) : QWidget(parent) {
  setupUi(this);
  platform::CentreOnScreen(this);

  // Handlers run the platform's way: an exception that escapes one is reported.
  const auto on = [this](auto *control, auto signal, void (TForm1::*handler)(QObject *)) {
    connect(control, signal, this, [this, control, handler] {
      platform::RunHandler([&] { (this->*handler)(control); });
    });
  };
  on(StartFreqTrack, &QSlider::valueChanged, &TForm1::StartFreqTrackChange);
  on(EndFreqTrack, &QSlider::valueChanged, &TForm1::EndFreqTrackChange);
  on(SampleRateTrack, &QSlider::valueChanged, &TForm1::SampleRateTrackChange);
  on(OnceButton, &QPushButton::clicked, &TForm1::OnceButtonClick);
  on(StartButton, &QPushButton::clicked, &TForm1::StartButtonClick);
  on(StopButton, &QPushButton::clicked, &TForm1::StopButtonClick);

  FormCreate(this);
}

TForm1::~TForm1() { StreamThread.reset(); }

void TForm1::FormCreate(QObject *) {
  DeviceIndex = QUORVEL_PROBE_INDEX;
  if (!ChooseDevice(this, DeviceIndex)) {
    // Queued, so that it is taken once the event loop runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    programEnded_ = true;
    return;
  }
  BlurbMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  BlurbMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  StartFreqTrackChange(StartFreqTrack);
  EndFreqTrackChange(EndFreqTrack);
  SampleRateTrackChange(SampleRateTrack);
}

namespace {
QString FrequencyCaption(const QString &prefix, const QSlider *track) {
  return prefix + FrequencyText(NoteFrequency(track->value()), platform::DecimalSeparator()) +
         QStringLiteral(" Hz");
}
} // namespace

void TForm1::StartFreqTrackChange(QObject *) {
  StartFreqLabel->setText(FrequencyCaption(QStringLiteral("Starting Frequency: "), StartFreqTrack));
}

void TForm1::EndFreqTrackChange(QObject *) {
  EndFreqLabel->setText(FrequencyCaption(QStringLiteral("Ending Frequency: "), EndFreqTrack));
}

void TForm1::SampleRateTrackChange(QObject *) {
  SampleRateLabel->setText(QStringLiteral("Sample Rate: ") + QString::number(SampleRateTrack->value()) +
                           QStringLiteral(" Hz"));
}

void TForm1::SetBoardRangeOnce() {
  if (BoardRangeSet) return;
  DACSetBoardRange(DeviceIndex, 0);
  BoardRangeSet = true;
}

TARBWave TForm1::ChirpFromSliders(double &clockHz) const {
  clockHz = SampleRateTrack->value();
  TARBWave wave;
  GenerateChirp(wave, NoteFrequency(StartFreqTrack->value()), NoteFrequency(EndFreqTrack->value()), clockHz);
  return wave;
}

void TForm1::OnceButtonClick(QObject *) {
  if (StopButton->isEnabled()) StopButton->click();
  SetBoardRangeOnce();
  double clockHz = 0;
  const TARBWave wave = ChirpFromSliders(clockHz);
  if (const int32_t status = DACOutputProcess(DeviceIndex, &clockHz, static_cast<uint32_t>(wave.Length()), wave.Data()))
    throw std::runtime_error(BoardFailure("DACOutputProcess", status));
}

void TForm1::StartButtonClick(QObject *) {
  if (StopButton->isEnabled()) StopButton->click();
  SetBoardRangeOnce();
  auto worker = std::make_unique<TStreamThread>();
  worker->Wave = ChirpFromSliders(worker->ClockHz);
  worker->DeviceIndex = DeviceIndex;
  // A stream that fails ends by itself; the window then goes idle and says why.
  worker->OnFailure = [this, stream = ++streamsStarted_](const std::string &message) {
    QMetaObject::invokeMethod(this, [this, stream, message] { StreamFailed(stream, message); }, Qt::QueuedConnection);
  };
  // A worker that cannot start throws here and is freed unstarted: the window stays
  // idle and no stream was opened, so none is closed.
  worker->Resume();
  StreamThread = std::move(worker);
  const bool focused = StartButton->hasFocus();
  StopButton->setEnabled(true);
  StartButton->setEnabled(false);
  OnceButton->setEnabled(false);
  if (focused) StopButton->setFocus();
}

void TForm1::StopButtonClick(QObject *) {
  // Emptied first, then destroyed: sets the terminate flag and waits for the close.
  std::unique_ptr<TStreamThread> worker = std::move(StreamThread);
  worker.reset();
  const bool focused = StopButton->hasFocus();
  StartButton->setEnabled(true);
  StopButton->setEnabled(false);
  OnceButton->setEnabled(true);
  if (focused) StartButton->setFocus();
}

void TForm1::StreamFailed(unsigned stream, const std::string &message) {
  if (StreamThread && stream == streamsStarted_) StopButton->click();
  platform::ReportError(std::runtime_error(message));
}

void TForm1::keyPressEvent(QKeyEvent *event) {
  // Enter presses the button that has the focus, and no other.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto *button = qobject_cast<QPushButton *>(focusWidget()); button && button->isEnabled()) button->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TForm1::closeEvent(QCloseEvent *event) {
  if (StopButton->isEnabled()) StopButton->click();
  QWidget::closeEvent(event);
}
