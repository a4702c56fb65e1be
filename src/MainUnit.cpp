#include "MainUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <charconv>
#include <cmath>

#include "DetectUnit.h"
#include "Handlers.h"
#include "Locale.h"
#include "Quorvel.h"
#include "Synthesis.h"

int32_t DeviceIndex = -3;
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
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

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
  DeviceIndex = -3;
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
  DACOutputProcess(DeviceIndex, &clockHz, static_cast<uint32_t>(wave.Length()), wave.Data());
}

void TForm1::StartButtonClick(QObject *) {
  if (StopButton->isEnabled()) StopButton->click();
  SetBoardRangeOnce();
  auto worker = std::make_unique<TStreamThread>();
  worker->Wave = ChirpFromSliders(worker->ClockHz);
  worker->DeviceIndex = DeviceIndex;
  // A worker that cannot start throws here and is freed unstarted: the window stays
  // idle and no stream was opened, so none is closed.
  worker->Resume();
  StreamThread = std::move(worker);
  StopButton->setEnabled(true);
  StartButton->setEnabled(false);
  OnceButton->setEnabled(false);
}

void TForm1::StopButtonClick(QObject *) {
  // Emptied first, then destroyed: sets the terminate flag and waits for the close.
  std::unique_ptr<TStreamThread> worker = std::move(StreamThread);
  worker.reset();
  StartButton->setEnabled(true);
  StopButton->setEnabled(false);
  OnceButton->setEnabled(true);
}

void TForm1::closeEvent(QCloseEvent *event) {
  if (StopButton->isEnabled()) StopButton->click();
  QWidget::closeEvent(event);
}
