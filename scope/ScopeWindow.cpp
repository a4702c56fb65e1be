#include "ScopeWindow.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

using scope::Layout;
using scope::Span;

namespace {
constexpr int64_t kReadPerPoll = int64_t{64} << 20;  // keeps the window responsive on a long file
constexpr double kNewest = 1.0;                      // seconds that Follow keeps in view
} // namespace

QString NextCapturePath(const QString &path) {
  static const QRegularExpression numbered(QStringLiteral("^(.*)\\.(\\d+)\\.wav$"));
  const int slash = static_cast<int>(path.lastIndexOf('/'));
  const QString dir = path.left(slash + 1), name = path.mid(slash + 1);
  if (const auto match = numbered.match(name); match.hasMatch())
    return dir + match.captured(1) + '.' + QString::number(match.captured(2).toInt() + 1) + QStringLiteral(".wav");
  return dir + (name.endsWith(QStringLiteral(".wav")) ? name.chopped(4) : name) + QStringLiteral(".2.wav");
}

ScopeWindow::ScopeWindow(const QString &path, QWidget *parent) : QWidget(parent) {
  setupUi(this);
  Canvas->installEventFilter(this);
  Canvas->setFocus();
  connect(FollowCheck, &QCheckBox::toggled, this, [this](bool on) {
    if (!on) return;
    FollowNewest();
    Redraw();
  });
  connect(&poll_, &QTimer::timeout, this, &ScopeWindow::Poll);
  OpenFile(path);
  poll_.start(100);
}

void ScopeWindow::OpenFile(const QString &path, const QString &note) {
  file_ = std::make_unique<scope::WavFile>();
  nextPath_ = NextCapturePath(path);
  setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" - Frelisk scope"));
  message_ = note_ = note;
  // A capture that the board has yet to start, or has created and not yet written its
  // header to (one write), is waited for.
  waiting_ = QFileInfo(path).size() == 0;
  if (!file_->Open(path.toStdString()))
    message_ = waiting_ ? QStringLiteral("waiting for %1").arg(path) : QString::fromStdString(file_->Error());
  FollowCheck->setChecked(true);
  span_ = {0, kNewest};
  Poll();
}

void ScopeWindow::Poll() {
  if (!file_->Error().empty()) {
    const QString path = QString::fromStdString(file_->Path());
    if (waiting_ && QFileInfo(path).size() > 0) return OpenFile(path, note_);
    return Redraw();
  }
  const int64_t before = file_->Samples();
  file_->Refresh(kReadPerPoll);
  QString said = QString::fromStdString(file_->Warning());
  if (file_->Samples() < file_->SamplesInFile()) {
    said = QStringLiteral("reading: %1 %").arg(100 * file_->Samples() / file_->SamplesInFile());
    QTimer::singleShot(0, this, &ScopeWindow::Poll);
  } else if (QFileInfo::exists(nextPath_)) {
    const QString name = QFileInfo(nextPath_).fileName();
    if (Following()) return OpenFile(nextPath_, QStringLiteral("The board went on in %1.").arg(name));
    said = QStringLiteral("The board went on in %1: press N to open it.").arg(name);
  }
  if (said.isEmpty()) said = note_;
  const bool changed = file_->Samples() != before || said != message_;
  message_ = said;
  if (Following() && file_->Samples() != before) FollowNewest();
  if (changed || image_.size() != Canvas->size()) Redraw();
}

void ScopeWindow::FollowNewest() {
  const double end = file_->Seconds();
  span_ = {std::max(0.0, end - kNewest), std::max(end, kNewest), span_.topHz};
}

void ScopeWindow::Show(Span span) {
  const double length = std::max(file_->Seconds(), 1e-3);
  const double shortest = 8.0 / std::max(1, file_->Rate());  // eight samples
  double width = std::clamp(span.Length(), shortest, length);
  double from = std::clamp(span.from, 0.0, std::max(0.0, length - width));
  note_.clear();
  FollowCheck->blockSignals(true);
  FollowCheck->setChecked(false);
  FollowCheck->blockSignals(false);
  span_ = {from, from + width, span.topHz};
  Redraw();
}

void ScopeWindow::ZoomAround(double t, double factor) {
  Show({t - (t - span_.from) * factor, t + (span_.to - t) * factor, span_.topHz});
}

void ScopeWindow::Band(double factor) {
  const double nyquist = file_->Rate() / 2.0;
  span_.topHz = std::clamp(scope::TopHz(*file_, span_) * factor, std::min(nyquist, 100.0), nyquist);
  Redraw();
}

void ScopeWindow::Redraw() {
  if (image_.size() != Canvas->size()) image_ = QImage(Canvas->size().expandedTo(QSize(200, 200)), QImage::Format_RGB32);
  scope::Render(image_, *file_, span_, message_);
  Canvas->update();
}

void ScopeWindow::Readout(QPoint at) {
  const Layout layout = Layout::For(image_.size());
  const bool overview = layout.overview.contains(at);
  const QRect &part = overview ? layout.overview : layout.waveform;
  const Span span = overview ? Span{0, std::max(file_->Seconds(), 1e-9)} : span_;
  const double t = scope::TimeOfX(part, span, at.x());
  const auto sample = static_cast<int64_t>(std::floor(t * file_->Rate()));
  const std::vector<uint16_t> code = file_->Codes(sample, 1);
  if (code.empty() || at.x() < part.left()) return ReadoutLabel->clear();
  QString text = QStringLiteral("%1 s   sample %2   code %3").arg(t, 0, 'f', 6).arg(sample).arg(code[0]);
  if (layout.spectrogram.contains(at))
    text += QStringLiteral("   %1 Hz").arg(scope::FrequencyOfY(layout.spectrogram, scope::TopHz(*file_, span_), at.y()), 0, 'f', 1);
  ReadoutLabel->setText(text);
}

bool ScopeWindow::eventFilter(QObject *watched, QEvent *event) {
  if (watched != Canvas) return QWidget::eventFilter(watched, event);
  const Layout layout = Layout::For(image_.size());
  switch (event->type()) {
  case QEvent::Paint: {
    QPainter painter(Canvas);
    painter.drawImage(0, 0, image_);
    return true;
  }
  case QEvent::Resize:
    Redraw();
    return false;
  case QEvent::Wheel: {
    const auto *wheel = static_cast<QWheelEvent *>(event);
    const double factor = std::pow(0.8, wheel->angleDelta().y() / 120.0);
    if (wheel->modifiers() & Qt::ShiftModifier) {
      Band(factor);
    } else {
      ZoomAround(scope::TimeOfX(layout.waveform, span_, wheel->position().x()), factor);
    }
    return true;
  }
  case QEvent::MouseButtonPress: {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    dragging_ = true;
    draggingOverview_ = layout.overview.contains(mouse->position().toPoint());
    dragFrom_ = mouse->position().toPoint();
    dragSpan_ = span_;
    [[fallthrough]];
  }
  case QEvent::MouseMove: {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint at = mouse->position().toPoint();
    Readout(at);
    if (!dragging_) return true;
    if (draggingOverview_) {
      const double t = scope::TimeOfX(layout.overview, {0, file_->Seconds()}, at.x());
      Show({t - span_.Length() / 2, t + span_.Length() / 2, span_.topHz});
    } else if (at != dragFrom_) {
      const double dt = (dragFrom_.x() - at.x()) / double(layout.waveform.width()) * dragSpan_.Length();
      Show({dragSpan_.from + dt, dragSpan_.to + dt, span_.topHz});
    }
    return true;
  }
  case QEvent::MouseButtonRelease:
    dragging_ = false;
    return true;
  default:
    return false;
  }
}

void ScopeWindow::keyPressEvent(QKeyEvent *event) {
  const double middle = (span_.from + span_.to) / 2, length = span_.Length();
  switch (event->key()) {
  case Qt::Key_Plus:
  case Qt::Key_Equal:
    return ZoomAround(middle, 0.5);
  case Qt::Key_Minus:
    return ZoomAround(middle, 2);
  case Qt::Key_Left:
    return Show({span_.from - length / 10, span_.to - length / 10, span_.topHz});
  case Qt::Key_Right:
    return Show({span_.from + length / 10, span_.to + length / 10, span_.topHz});
  case Qt::Key_Home:
    return Show({0, length, span_.topHz});
  case Qt::Key_End:
    return Show({file_->Seconds() - length, file_->Seconds(), span_.topHz});
  case Qt::Key_F:
    return Show({0, file_->Seconds(), span_.topHz});
  case Qt::Key_PageDown:
    return Band(0.5);
  case Qt::Key_PageUp:
    return Band(2);
  case Qt::Key_N:
    if (QFileInfo::exists(nextPath_)) OpenFile(nextPath_);
    return;
  default:
    QWidget::keyPressEvent(event);
  }
}
