#include "ScopeWindow.h"

#include "CaptureDevices.h"
#include "PngFile.h"
#include "Markers.h"
#include "Reference.h"
#include "Readouts.h"
#include "SpanExport.h"
#include "SpectrumChoices.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>
#include <QSettings>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <filesystem>

using scope::Layout;
using scope::View;

namespace {
constexpr int64_t kReadPerPoll = int64_t{32} << 20;  // a few ms a poll: the window stays responsive on a long file
constexpr double kNewest = 1.0;                      // seconds that a new file is followed with
constexpr int kMostRecent = 8;
constexpr qint64 kMeasureEvery = 1000;  // ms, while following
constexpr qint64 kNoteLasts = 5000;     // ms: what happened to the file, said for a while
const QString kNothingOpen = QStringLiteral("No capture is open: File › Open (Ctrl+O), Open Recent, or drop a file here.");

QSettings Settings() { return QSettings(QStringLiteral("frelisk"), QStringLiteral("frelisk-scope")); }

QString Name(const QString &path) { return QFileInfo(path).fileName(); }

// Two things to say, a line each; either alone as it is.
QString Lines(const QString &first, const QString &second) {
  return first.isEmpty() || second.isEmpty() ? first + second : first + '\n' + second;
}

} // namespace

capture::SeriesMember SeriesOfFileOpenedByHand(const QString &path) {
  const std::vector<capture::SeriesMember> members = capture::SeriesMembersOf(path.toStdString());
  for (const capture::SeriesMember &member : members)
    if (member.number == 1 || QFileInfo::exists(QString::fromStdString(member.first))) return member;
  return members.back();
}

ScopeWindow::ScopeWindow(const QString &path, int channel, QWidget *parent) : QWidget(parent) {
  setupUi(this);
  follower_.Choose(channel);
  Canvas->setFocus();
  Canvas->Show(&image_);
  connect(Canvas, &ScopeCanvas::Resized, this, [this] { Redraw(); });
  connect(Canvas, &ScopeCanvas::Left, this, &ScopeWindow::OnLeave);
  connect(Canvas, &ScopeCanvas::Wheeled, this, &ScopeWindow::OnWheel);
  connect(Canvas, &ScopeCanvas::Pressed, this, &ScopeWindow::OnPress);
  connect(Canvas, &ScopeCanvas::Moved, this, &ScopeWindow::OnMove);
  connect(Canvas, &ScopeCanvas::Released, this, [this] { dragging_ = false; });
  connect(FollowCheck, &QCheckBox::toggled, this, [this](bool on) {
    if (!on) return;
    FollowNewest();
    Redraw();
  });
  connect(&poll_, &QTimer::timeout, this, &ScopeWindow::Poll);
  measureLater_.setSingleShot(true);
  connect(&measureLater_, &QTimer::timeout, this, [this] { Redraw(); });
  setAcceptDrops(true);
  ReadoutLabel->setMinimumHeight(ReadoutLabel->sizeHint().height());  // no jump as it empties
  ReadoutLabel->clear();
  // Room for the figures' two lines before they come, so that their coming does not resize
  // the picture, which would draw it again whole.
  MeasureLabel->setMinimumHeight(2 * MeasureLabel->fontMetrics().lineSpacing() + 2 * MeasureLabel->margin());
  BuildMenu();
  keys_ = KeyTable();
  if (!path.isEmpty()) {
    OpenFile(SeriesOfFileOpenedByHand(path));
    if (QFileInfo(path).isFile()) Remember(path);
  } else {
    SetMessage(kNothingOpen);
    Redraw();
  }
  poll_.start(100);
}

QString ScopeWindow::PathOf(int number) const { return QString::fromStdString(follower_.PathOf(number)); }

void ScopeWindow::OpenFile(const capture::SeriesMember &series, const QString &note) {
  spectrogramCache_ = {};
  analyses_.ForgetPlotted();  // another file's
  follower_.Open(series);
  if (follower_.Shown().Format() != view_.format) {
    view_ = scope::WithFormat(view_, follower_.Shown().Format());
    trigger_.Set(trigger_.GetEdge(), scope::Trigger::MiddleOf(view_.format), trigger_.HoldOff());
  }
  setWindowTitle(Name(PathOf(series.number)) + QStringLiteral(" - Frelisk scope"));
  note_ = note;
  noteAt_.start();
  FollowCheck->blockSignals(true);
  FollowCheck->setChecked(true);
  FollowCheck->blockSignals(false);
  view_.from = 0;
  view_.to = kNewest;
  view_.cursorA = view_.cursorB = NAN;
  trigger_.Reset();
  ShowTrigger();
  Poll();
}

void ScopeWindow::SetMessage(const QString &message) {
  MessageLabel->setText(message);
  MessageLabel->setVisible(!message.isEmpty());
}

void ScopeWindow::Poll() {
  if (!note_.isEmpty() && noteAt_.isValid() && noteAt_.elapsed() > kNoteLasts) note_.clear();
  const QString input = InputNews();
  const scope::Follower::Outcome got = follower_.Poll(Following(), kReadPerPoll);
  if (overlay_ && overlay_->Refresh(kReadPerPoll) > 0 && got.kind != scope::Follower::Outcome::kRead) Redraw();
  if (got.kind == scope::Follower::Outcome::kRead) return ShowRead(got, input);
  const capture::SeriesMember series = follower_.Series();
  const bool resized = image_.size() != Canvas->size();
  switch (got.kind) {
  case scope::Follower::Outcome::kNothingOpen:
    if (!input.isEmpty()) SetMessage(input);
    return;
  case scope::Follower::Outcome::kReopen:
    return OpenFile(series, got.why.empty() ? note_
                                            : QStringLiteral("%1 was %2: showing it anew.")
                                                  .arg(Name(PathOf(series.number)), QString::fromStdString(got.why)));
  case scope::Follower::Outcome::kMovedOn:
    return OpenFile({series.first, series.number + 1}, QStringLiteral("The board went on in %1.").arg(Name(PathOf(series.number + 1))));
  case scope::Follower::Outcome::kNotShown:
    SetMessage(Lines(Lines(note_, QString::fromStdString(got.why)), input));
    if (resized) Redraw();
    return;
  case scope::Follower::Outcome::kReading:
    // Catching up with a long file: nothing is drawn until it is all read.
    SetMessage(QStringLiteral("reading: %1 %").arg(got.percent));
    QTimer::singleShot(0, this, &ScopeWindow::Poll);
    if (resized) Redraw();
    return;
  case scope::Follower::Outcome::kRead:
    break;
  }
}

void ScopeWindow::ShowRead(const scope::Follower::Outcome &got, const QString &input) {
  const scope::Trace &file = follower_.Shown();
  const bool resized = image_.size() != Canvas->size();
  QString said = QString::fromStdString(file.Error().empty() ? file.Warning() : file.Error());
  if (got.nextWaits) said = QStringLiteral("The board went on in %1: press N to open it.").arg(Name(PathOf(follower_.Series().number + 1)));
  said = Lines(Lines(note_, said), input);
  const bool changed = got.grew != 0 || said != Message();
  SetMessage(said);
  if (Following() && got.grew != 0) FollowNewest();
  if (file.Samples() > 0) ChooseBand();
  if (changed || resized) Redraw(Following() && got.grew != 0);
}

void ScopeWindow::ChooseBand() {
  if (bandChosen_ || view_.topHz > 0) return;
  const scope::Analysis *first = analyses_.FirstSecond(follower_.Shown(), view_.analysis, Ready());
  if (!first) return;  // being made apart: chosen once it is ready
  bandChosen_ = true;  // once a window: the files of a series keep it
  if (first->occupiedHz > 0 && first->occupiedHz < follower_.Shown().Rate() / 2.0) view_.topHz = first->occupiedHz;
}

void ScopeWindow::ShowStatus() {
  const QFileInfo info(QString::fromStdString(follower_.Shown().Path()));
  StatusLabel->setText(scope::StatusText(follower_.Shown(), info.fileName(), info.size()));
}

// A name typed without the extension that the chosen filter implies gets it.
QString WithSuffix(const QString &path, const QString &suffix) {
  if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
  return path + '.' + suffix;
}

void ScopeWindow::SaveView(QString path) {
  path = WithSuffix(path, QStringLiteral("png"));
  if (path.isEmpty()) return;
  SetMessage(scope::WritePng(image_, path) ? QStringLiteral("The view is in %1.").arg(path) : QStringLiteral("Cannot write %1.").arg(path));
}

void ScopeWindow::ExportSpan(QString path, const QString &filter) {
  path = WithSuffix(path, filter.contains(QStringLiteral("*.csv")) ? QStringLiteral("csv") : QStringLiteral("wav"));
  if (path.isEmpty()) return;
  std::string error;
  const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
  const bool written = csv ? scope::ExportCsv(follower_.Shown(), First(), End(), path.toStdString(), error)
                           : scope::ExportWav(follower_.Shown(), First(), End(), path.toStdString(), error);
  SetMessage(written ? QStringLiteral("%1 samples are in %2.").arg(End() - First()).arg(path) : QString::fromStdString(error));
}

void ScopeWindow::OpenByHand(const QString &path) {
  if (path.isEmpty()) return;
  recorder_.reset();
  StartAfresh();
  follower_.Choose(0);
  OpenFile(SeriesOfFileOpenedByHand(path));
  Remember(path);
}

void ScopeWindow::StartAfresh() {
  const scope::View kept = view_;
  view_ = {};
  view_.axis = kept.axis;
  view_.spectrum = kept.spectrum;
  view_.lowDb = kept.lowDb;
  view_.highDb = kept.highDb;
  bandChosen_ = false;
  trigger_ = {};
}

void ScopeWindow::OpenInput(const scope::InputRequest &request) {
  recorder_.reset();  // the last input's file goes with it
  const int channel = follower_.Channel();
  follower_ = {};
  follower_.Choose(channel);
  StartAfresh();
  inputShown_ = false;
  recorder_ = std::make_unique<scope::Recorder>(request);
  setWindowTitle(QString::fromStdString(request.pcm) + QStringLiteral(" - Frelisk scope"));
  Poll();
}

QString ScopeWindow::InputNews() {
  if (!recorder_) return {};
  const scope::InputStatus status = recorder_->Poll();
  const QString pcm = QString::fromStdString(recorder_->Request().pcm);
  if (!inputShown_ && status.rateHz > 0) {
    inputShown_ = true;  // before the file's first poll, which asks again
    OpenFile({recorder_->Path(), 1}, QString::fromStdString(scope::GrantedLine(recorder_->Request(), status)));
    setWindowTitle(pcm + QStringLiteral(" - Frelisk scope"));
  }
  if (status.phase == scope::InputStatus::kFailed) return QString::fromStdString(status.failure);
  if (status.phase == scope::InputStatus::kOpening) return QStringLiteral("Opening '%1'...").arg(pcm);
  return Lines(QString::fromStdString(scope::PacedLine(recorder_->Request(), status)), QString::fromStdString(scope::LossLine(status)));
}

void ScopeWindow::FillInputMenu() {
  inputMenu_->clear();
  for (const scope::CaptureDevice &device : scope::CaptureDevices()) {
    const QString pcm = QString::fromStdString(device.pcm);
    inputMenu_->addAction(device.description.empty() ? pcm : pcm + QStringLiteral("   ") + QString::fromStdString(device.description), this, [this, pcm] {
      follower_.Choose(0);
      OpenInput({pcm.toStdString()});
    });
  }
  if (inputMenu_->isEmpty()) inputMenu_->addAction(QStringLiteral("(no capture devices)"))->setEnabled(false);
  inputMenu_->addSeparator();
  inputMenu_->addAction(QStringLiteral("&Stop Recording"), this, [this] {
        if (recorder_) recorder_->AskToStop();
      })
      ->setEnabled(recorder_ && recorder_->Poll().phase == scope::InputStatus::kRecording);
}

void ScopeWindow::BuildMenu() {
  auto *bar = new QMenuBar(this);
  Rows->setMenuBar(bar);
  QMenu *file = bar->addMenu(QStringLiteral("&File"));
  const auto chosen = [this](const QString &title) {
    return QFileDialog::getOpenFileName(this, title, QFileInfo(PathOf(follower_.Series().number)).path(),
                                        QStringLiteral("Sound files (*.wav *.rf64 *.flac *.aif *.aiff *.caf *.w64 *.ogg);;All files (*)"));
  };
  file->addAction(QStringLiteral("&Open..."), QKeySequence::Open, this, [=, this] { OpenByHand(chosen(QStringLiteral("Open a capture"))); });
  recentMenu_ = file->addMenu(QStringLiteral("Open &Recent"));
  connect(recentMenu_, &QMenu::aboutToShow, this, &ScopeWindow::FillRecentMenu);
  FillRecentMenu();
  inputMenu_ = file->addMenu(QStringLiteral("Open &Input"));
  connect(inputMenu_, &QMenu::aboutToShow, this, &ScopeWindow::FillInputMenu);
  file->addAction(QStringLiteral("O&verlay a Capture..."), this, [=, this] { OverlayFrom(chosen(QStringLiteral("A capture to draw over the trace"))); });
  file->addAction(QStringLiteral("No Overla&y"), this, [this] { OverlayFrom({}); });
  file->addSeparator();
  file->addAction(QStringLiteral("&Save the View as PNG..."), QKeySequence::Save, this, [this] {
    SaveView(QFileDialog::getSaveFileName(this, QStringLiteral("Save the view"), {}, QStringLiteral("PNG images (*.png)")));
  });
  file->addAction(QStringLiteral("&Export What Is Measured..."), QKeySequence(Qt::CTRL | Qt::Key_E), this, [this] {
    QString filter;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export what is measured"), {},
                                                      QStringLiteral("WAV files (*.wav);;CSV files (*.csv)"), &filter);
    ExportSpan(path, filter);
  });
  file->addAction(QStringLiteral("Export the S&pectrum as CSV..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), this, [this] {
    ExportSpectrum(QFileDialog::getSaveFileName(this, QStringLiteral("Export the spectrum"), {}, QStringLiteral("CSV files (*.csv)")));
  });
  file->addSeparator();
  file->addAction(QStringLiteral("&Close"), QKeySequence(Qt::CTRL | Qt::Key_W), this, &QWidget::close);
  file->addAction(QStringLiteral("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, &QWidget::close);
  spectrumMenu_ = bar->addMenu(QStringLiteral("&Spectrum"));
  connect(spectrumMenu_, &QMenu::aboutToShow, this, &ScopeWindow::FillSpectrumMenu);  // filled as it opens: it shows what is in force
  QMenu *help = bar->addMenu(QStringLiteral("&Help"));
  help->addAction(QStringLiteral("&Keys and Mouse"), QKeySequence(Qt::Key_F1), this, &ScopeWindow::ShowKeys);
}

namespace {

// A submenu of choices, the one in force checked; choosing one hands it to choose.
template <typename T>
void AddChoices(QMenu *menu, const QString &title, const std::vector<scope::Choice<T>> &choices, const T &now,
                const std::function<void(const T &)> &choose) {
  QMenu *sub = menu->addMenu(title);
  for (const scope::Choice<T> &choice : choices) {
    QAction *action = sub->addAction(choice.name, [choose, value = choice.value] { choose(value); });
    action->setCheckable(true);
    action->setChecked(choice.value == now);
  }
}

} // namespace

void ScopeWindow::FillSpectrumMenu() {
  spectrumMenu_->clear();
  const dsp::SpectrumSettings &now = view_.analysis;
  AddChoices<dsp::Window>(spectrumMenu_, QStringLiteral("&Window (W)"), scope::WindowChoices(), now.window,
                          [this](const dsp::Window &w) { ChangeAnalysis([w](dsp::SpectrumSettings &s) { s.window = w; }); });
  AddChoices<int>(spectrumMenu_, QStringLiteral("&Size (Z, Shift+Z)"), scope::SizeChoices(), now.size,
                  [this](const int &n) { ChangeAnalysis([n](dsp::SpectrumSettings &s) { s.size = n; }); });
  AddChoices<int>(spectrumMenu_, QStringLiteral("&Averages (G)"), scope::AverageChoices(), now.averages,
                  [this](const int &n) { ChangeAnalysis([n](dsp::SpectrumSettings &s) { s.averages = n; }); });
  AddChoices<scope::Band>(spectrumMenu_, QStringLiteral("&Band Measured (B)"), scope::BandChoices(scope::TopHz(follower_.Shown(), view_)),
                          {now.bandLow, now.bandHigh}, [this](const scope::Band &b) {
                            ChangeAnalysis([b](dsp::SpectrumSettings &s) {
                              s.bandLow = b.low;
                              s.bandHigh = b.high;
                            });
                          });
  QAction *hold = spectrumMenu_->addAction(QStringLiteral("&Max-Hold (M)"), [this] {
    view_.maxHold = !view_.maxHold;
    Redraw();
  });
  hold->setCheckable(true);
  hold->setChecked(view_.maxHold);
  spectrumMenu_->addSeparator();
  spectrumMenu_->addAction(QStringLiteral("&Keep as Reference (R)"), [this] {
    reference_.Keep(analyses_.Last());
    Redraw();
  });
  spectrumMenu_->addAction(QStringLiteral("Reference from a &File..."), [this] {
    ReferenceFrom(QFileDialog::getOpenFileName(this, QStringLiteral("A reference capture"), QFileInfo(PathOf(follower_.Series().number)).path(),
                                               QStringLiteral("Sound files (*.wav *.rf64 *.flac *.aif *.aiff *.caf *.w64 *.ogg);;All files (*)")));
  });
  spectrumMenu_->addAction(QStringLiteral("&No Reference (Shift+R)"), [this] {
    reference_.Drop();
    Redraw();
  })->setEnabled(reference_.Kept() != nullptr);
}

void ScopeWindow::ChangeAnalysis(const std::function<void(dsp::SpectrumSettings &)> &change) {
  change(view_.analysis);
  Redraw();
}

double ScopeWindow::PointerHz() const {
  const Layout layout = Layout::For(image_.size());
  if (!pointer_ || !layout.spectrogram.contains(*pointer_)) return NAN;
  return scope::SpectrumPlotAt(analyses_.Last(), follower_.Shown(), view_, layout.spectrogram, pointer_->x()).hz;
}

void ScopeWindow::MoveMarker(int direction) {
  if (!view_.spectrum || analyses_.Last().spectrum.Empty()) return;
  const std::optional<View> moved = scope::WithMarkerMoved(view_, analyses_.Last(), PointerHz(), direction);
  if (!moved) return SetMessage(QStringLiteral("No peak %1 that.").arg(direction > 0 ? QStringLiteral("above") : QStringLiteral("below")));
  view_ = *moved;
  Redraw();
}

void ScopeWindow::PlaceDelta() {
  if (!view_.spectrum || analyses_.Last().spectrum.Empty()) return;
  const std::optional<View> placed = scope::WithDeltaPlaced(view_, analyses_.Last(), PointerHz());
  if (!placed) return;
  view_ = *placed;
  Redraw();
}

void ScopeWindow::ExportSpectrum(QString path) {
  path = WithSuffix(path, QStringLiteral("csv"));
  if (path.isEmpty()) return;
  std::string error;
  const bool written = scope::ExportSpectrumCsv(analyses_.Last(), follower_.Shown().Rate(), view_.maxHold, path.toStdString(), error);
  SetMessage(written ? QStringLiteral("The spectrum is in %1.").arg(path) : QString::fromStdString(error));
}

void ScopeWindow::OverlayFrom(const QString &path) {
  overlay_.reset();
  if (!path.isEmpty()) {
    std::string error;
    overlay_ = scope::ReadWhole(path.toStdString(), error);
    if (!overlay_) return SetMessage(QStringLiteral("No overlay: %1").arg(QString::fromStdString(error)));
    analyses_.ForgetOverlaid();
    SetMessage(QStringLiteral("%1 is drawn over the trace.").arg(Name(path)));
  }
  Redraw();
}

void ScopeWindow::ReferenceFrom(const QString &path) {
  if (path.isEmpty()) return;
  if (const std::string error = reference_.From(path.toStdString(), view_.analysis); !error.empty())
    return SetMessage(QStringLiteral("No reference from %1: %2").arg(Name(path), QString::fromStdString(error)));
  SetMessage(QStringLiteral("The reference is %1's spectrum.").arg(Name(path)));
  Redraw();
}

void ScopeWindow::FillRecentMenu() {
  recentMenu_->clear();
  const QStringList recent = Settings().value(QStringLiteral("recentFiles")).toStringList();
  for (const QString &path : recent) {
    QAction *open = recentMenu_->addAction(path, this, [this, path] { OpenByHand(path); });
    open->setEnabled(QFileInfo(path).isFile());
  }
  if (recent.isEmpty()) recentMenu_->addAction(QStringLiteral("(none yet)"))->setEnabled(false);
}

void ScopeWindow::Remember(const QString &path) {
  QSettings settings = Settings();
  QStringList recent = settings.value(QStringLiteral("recentFiles")).toStringList();
  const QString absolute = QFileInfo(path).absoluteFilePath();
  recent.removeAll(absolute);
  recent.prepend(absolute);
  settings.setValue(QStringLiteral("recentFiles"), recent.mid(0, kMostRecent));
}

void ScopeWindow::dragEnterEvent(QDragEnterEvent *event) {
  if (event->mimeData()->hasUrls() && event->mimeData()->urls().front().isLocalFile()) event->acceptProposedAction();
}

void ScopeWindow::dropEvent(QDropEvent *event) { OpenByHand(event->mimeData()->urls().front().toLocalFile()); }

void ScopeWindow::Browse(int step) {
  const capture::SeriesMember &series = follower_.Series();
  if (series.first.empty()) return;
  const int number = series.number + step;
  if (number >= 1 && QFileInfo::exists(PathOf(number))) OpenFile({series.first, number});
}

void ScopeWindow::FollowNewest() {
  if (trigger_.GetEdge() != scope::Edge::kOff) {
    if (const auto triggered = trigger_.Follow(follower_.Shown(), view_)) view_ = *triggered;
    return ShowTrigger();
  }
  view_ = scope::Newest(view_, view_.Length(), follower_.Shown(), Layout::For(image_.size()).spectrogram.width());
}

void ScopeWindow::ChangeTrigger(scope::Edge edge, double level, double holdOff) {
  trigger_.Set(edge, level, holdOff);
  if (Following()) FollowNewest();
  ShowTrigger();
  Redraw();
}

void ScopeWindow::ShowTrigger() {
  view_ = trigger_.Marked(view_);
  TriggerLabel->setText(scope::TriggerText(trigger_));
}

void ScopeWindow::Show(double from, double to) {
  note_.clear();
  FollowCheck->blockSignals(true);
  FollowCheck->setChecked(false);
  FollowCheck->blockSignals(false);
  view_ = scope::Shown(view_, from, to, follower_.Shown());
  Redraw();
}

void ScopeWindow::NextChannel() {
  const int channels = std::max(1, follower_.Shown().Channels());
  follower_.Choose((follower_.Channel() + 1) % channels);
  OpenFile(follower_.Series(), QStringLiteral("Channel %1 of %2.").arg(follower_.Channel() + 1).arg(channels));
}

void ScopeWindow::ShowCodes(double low, double high) {
  view_ = scope::WithCodes(view_, low, high);
  Redraw();
}

void ScopeWindow::AutoScale() {
  const scope::Levels levels = scope::MeasureLevels(follower_.Shown(), First(), End());
  if (levels.samples == 0) return;
  const double margin = std::max(1.0, (levels.highest - levels.lowest) * 0.05);
  ShowCodes(levels.lowest - margin, levels.highest + margin);
}

int64_t ScopeWindow::First() const { return scope::SamplesOf(follower_.Shown(), view_.MeasuredFrom(), view_.MeasuredTo()).first; }

int64_t ScopeWindow::End() const { return scope::SamplesOf(follower_.Shown(), view_.MeasuredFrom(), view_.MeasuredTo()).second; }

void ScopeWindow::PlaceCursor(double &cursor) {
  if (!pointer_) return;
  const scope::Layout layout = scope::Layout::For(image_.size());
  cursor = std::clamp(scope::Geometry(layout.waveform, view_).TimeOfX(pointer_->x()), 0.0, follower_.Shown().Seconds());
  Redraw();
}

void ScopeWindow::ZoomAround(double t, double factor) {
  if (!Following()) return Show(t - (t - view_.from) * factor, t + (view_.to - t) * factor);
  // Following rolls on with the new length.
  view_.from = view_.to - scope::FollowedLength(view_.Length() * factor, follower_.Shown());
  trigger_.Arm();
  FollowNewest();
  Redraw();
}

void ScopeWindow::Band(double factor) {
  view_ = scope::WithBand(view_, factor, follower_.Shown());
  Redraw();
}

void ScopeWindow::MoveLevels(double lowStep, double highStep) {
  view_ = scope::WithLevels(view_, lowStep, highStep);
  Redraw();
}

void ScopeWindow::Redraw(bool rolling) {
  if (image_.size() != Canvas->size()) image_ = QImage(Canvas->size().expandedTo(QSize(200, 200)), QImage::Format_RGB32);
  // While a long file is read, a frame's work at a time, what is drawn waits for no
  // measurement and no spectrogram: they come once it is all read.
  const bool reading = follower_.Shown().Samples() < follower_.Shown().SamplesInFile();
  // While the view rolls on, the numbers and the spectrum change once a second, so that
  // they can be read; those of the last view rolled to follow within that second.
  const bool measureNow = !rolling || !measuredAt_.isValid() || measuredAt_.elapsed() >= kMeasureEvery;
  if (!reading && measureNow) UpdateMeasurements();
  else if (!reading && !measureLater_.isActive()) measureLater_.start(static_cast<int>(kMeasureEvery - measuredAt_.elapsed()));
  scope::Render(image_, follower_.Shown(), view_, reading ? scope::kOverview | scope::kWaveform : scope::kAllParts, &spectrogramCache_,
                {&analyses_.Last(), reference_.Kept(), overlay_ && view_.spectrum ? &analyses_.Overlaid(*overlay_, follower_.Shown(), view_) : nullptr}, overlay_.get());
  Canvas->update();
  UpdateReadout();
  ShowStatus();
}

void ScopeWindow::UpdateMeasurements() {
  measureLater_.stop();
  measuredAt_.start();
  // A long span is analysed apart, and shown when it is ready; the overlay's analysis
  // takes the trace's band from it, and is made with it here.
  if (!overlay_ && !analyses_.PlottedApart(follower_.Shown(), view_, Ready())) return;
  ShowMeasurements();
}

std::function<void()> ScopeWindow::Ready() {
  return [this] { TakeMeasurementsLater(); };
}

void ScopeWindow::TakeMeasurementsLater() { QMetaObject::invokeMethod(this, &ScopeWindow::TakeMeasurements, Qt::QueuedConnection); }

void ScopeWindow::TakeMeasurements() {
  if (analyses_.Take()) {
    ShowMeasurements();
  } else {  // the band's choice, or another file's: the view's own is asked for now
    ChooseBand();
    UpdateMeasurements();
  }
  Redraw(Following());
}

void ScopeWindow::ShowMeasurements() {
  const scope::Analysis &analysis = overlay_ ? analyses_.Plotted(follower_.Shown(), view_) : analyses_.Last();
  MeasureLabel->setText(overlay_ ? scope::MeasurementsText(analysis, CursorsSet(), &analyses_.Overlaid(*overlay_, follower_.Shown(), view_), Name(QString::fromStdString(overlay_->Path())))
                                 : scope::MeasurementsText(analysis, CursorsSet()));
}

void ScopeWindow::UpdateReadout() {
  const Layout layout = Layout::For(image_.size());
  const QString cursors = CursorsSet() ? scope::CursorText(follower_.Shown(), view_, First(), End()) : QString();
  CursorLabel->setText(cursors);
  CursorLabel->setVisible(!cursors.isEmpty());
  if (!pointer_ || follower_.Shown().Samples() == 0 || pointer_->x() < layout.waveform.left()) return ReadoutLabel->clear();
  const QPoint at = *pointer_;
  if (view_.spectrum && layout.spectrogram.contains(at)) {
    // The plot's own frequency across, and the level it draws there.
    const scope::SpectrumPoint point = scope::SpectrumPlotAt(analyses_.Last(), follower_.Shown(), view_, layout.spectrogram, at.x());
    return ReadoutLabel->setText(scope::SpectrumReadoutText(analyses_.Last(), view_, point.hz));
  }
  const bool overview = layout.overview.contains(at);
  const QRect &part = overview ? layout.overview : layout.waveform;
  const View view = overview ? View{0, follower_.Shown().Seconds()} : view_;
  QString text = scope::SampleReadoutText(follower_.Shown(), view_.format, scope::Geometry(part, view).TimeOfX(at.x()), overlay_.get());
  if (text.isEmpty()) return ReadoutLabel->clear();
  if (layout.spectrogram.contains(at)) {
    const double hz = scope::Geometry(layout.spectrogram, view_, scope::TopHz(follower_.Shown(), view_)).FrequencyOfY(at.y());
    text += QStringLiteral("   %1 Hz   %2 dBFS").arg(hz, 0, 'f', 1).arg(scope::SpectrogramDbAt(follower_.Shown(), view_, layout.spectrogram, at), 0, 'f', 1);
  }
  ReadoutLabel->setText(text);
}



void ScopeWindow::OnWheel(QPoint at, int delta, Qt::KeyboardModifiers modifiers) {
  const Layout layout = Layout::For(image_.size());
  const double factor = std::pow(0.8, delta / 120.0);
  pointer_ = at;
  if (modifiers & Qt::ShiftModifier) return Band(factor);
  if (modifiers & Qt::ControlModifier) {
    const double code = scope::Geometry(layout.waveform, view_).CodeOfY(at.y());
    return ShowCodes(code - (code - view_.lowCode) * factor, code + (view_.highCode - code) * factor);
  }
  ZoomAround(scope::Geometry(layout.waveform, view_).TimeOfX(at.x()), factor);
}

void ScopeWindow::OnPress(QPoint at) {
  dragging_ = true;
  draggingOverview_ = Layout::For(image_.size()).overview.contains(at);
  dragFrom_ = at;
  dragSpan_ = view_;
  OnMove(at);
}

void ScopeWindow::OnMove(QPoint at) {
  pointer_ = at;
  UpdateReadout();
  if (!dragging_) return;
  const Layout layout = Layout::For(image_.size());
  if (draggingOverview_) {
    const double t = scope::Geometry(layout.overview, {0, follower_.Shown().Seconds()}).TimeOfX(at.x());
    Show(t - view_.Length() / 2, t + view_.Length() / 2);
  } else if (at != dragFrom_) {
    const double dt = (dragFrom_.x() - at.x()) / double(layout.waveform.width()) * dragSpan_.Length();
    Show(dragSpan_.from + dt, dragSpan_.to + dt);
  }
}

void ScopeWindow::OnLeave() {
  pointer_.reset();
  UpdateReadout();
}


