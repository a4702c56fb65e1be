// The scope's window: the view of a capture, kept up to date while the board writes it.
#ifndef SCOPE_SCOPEWINDOW_H
#define SCOPE_SCOPEWINDOW_H

#include <CaptureFormat.h>

#include <QDateTime>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "Measure.h"
#include "Render.h"
#include "Trace.h"
#include "ui_ScopeWindow.h"

class ScopeWindow : public QWidget, private Ui::ScopeWindow {
  Q_OBJECT

public:
  // Shows path, following it as the board writes it and on into the next files of its
  // series.
  explicit ScopeWindow(const QString &path, QWidget *parent = nullptr);

  scope::View VisibleSpan() const { return span_; }
  bool Following() const { return FollowCheck->isChecked(); }
  const scope::Trace &File() const { return *file_; }
  const capture::SeriesMember &Series() const { return series_; }
  QString Message() const { return MessageLabel->text(); }
  QString Readout() const { return ReadoutLabel->text(); }
  QString Measurements() const { return MeasureLabel->text(); }
  // Reads what the file has gained, and what else there is to say about it.
  void Poll();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  // Shows a file of a series from its start, following it; note says why, until there
  // is news.
  void OpenFile(const capture::SeriesMember &series, const QString &note = {});
  // The file before or after this one in its series, when it exists.
  void Browse(int step);
  QString PathOf(int number) const;
  // Why the file cannot be shown yet, or is not there to be shown.
  QString WhyNotShown() const;
  void SetMessage(const QString &message);
  void Show(scope::View span);  // stops following
  void ZoomAround(double t, double factor);
  // Scales the top of the spectrogram's band, between 100 Hz and the Nyquist frequency.
  void Band(double factor);
  // Moves the view to the newest second; the caller redraws.
  void FollowNewest();
  void Redraw();
  void UpdateReadout();
  // The measurements of the visible span.
  void UpdateMeasurements();

  std::unique_ptr<scope::Trace> file_;
  capture::SeriesMember series_;
  bool nextWasThere_ = false;  // when the file was opened: it was finished then
  QDateTime triedAt_;          // the file's time when it last failed to open
  qint64 triedSize_ = -1;
  scope::View span_;
  QImage image_;
  QString note_;  // why this file is shown, until the user moves the view
  QTimer poll_;
  bool dragging_ = false, draggingOverview_ = false;
  QPoint dragFrom_;
  scope::View dragSpan_;
  std::optional<QPoint> pointer_;  // over the canvas
};

// The series a file opened by hand belongs to: the longest one whose first file is
// there beside it, else its own.
capture::SeriesMember SeriesOfFileOpenedByHand(const QString &path);

#endif
