// The scope's window: the view of a capture, kept up to date while the board writes it.
#ifndef SCOPE_SCOPEWINDOW_H
#define SCOPE_SCOPEWINDOW_H

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "Render.h"
#include "WavFile.h"
#include "ui_ScopeWindow.h"

class ScopeWindow : public QWidget, private Ui::ScopeWindow {
  Q_OBJECT

public:
  explicit ScopeWindow(const QString &path, QWidget *parent = nullptr);

  scope::Span VisibleSpan() const { return span_; }
  bool Following() const { return FollowCheck->isChecked(); }
  const scope::WavFile &File() const { return *file_; }
  // Reads what the file has gained, and what else there is to say about it.
  void Poll();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  // Shows path from its start, following it; note says why, until there is news.
  void OpenFile(const QString &path, const QString &note = {});
  void Show(scope::Span span);  // stops following
  void ZoomAround(double t, double factor);
  // Scales the top of the spectrogram's band, between 100 Hz and the Nyquist frequency.
  void Band(double factor);
  // Moves the view to the newest second; the caller redraws.
  void FollowNewest();
  void Redraw();
  void Readout(QPoint at);

  std::unique_ptr<scope::WavFile> file_;
  scope::Span span_;
  QImage image_;
  QString message_;
  QString note_;  // why this file is shown, until the user moves the view
  QString nextPath_;  // where the board goes on when the rate changes
  QTimer poll_;
  bool waiting_ = false;  // for the file to exist and have its header
  bool dragging_ = false, draggingOverview_ = false;
  QPoint dragFrom_;
  scope::Span dragSpan_;
};

// NAME.2.wav for NAME.wav, NAME.3.wav for NAME.2.wav, ...
QString NextCapturePath(const QString &path);

#endif
