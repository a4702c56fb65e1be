// The scope's window: the view of a capture, kept up to date while the board writes it.
#ifndef SCOPE_SCOPEWINDOW_H
#define SCOPE_SCOPEWINDOW_H

#include <CaptureFormat.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "AnalysisCache.h"
#include "Measure.h"
#include "Render.h"
#include "Follower.h"
#include "Recorder.h"
#include "Reference.h"
#include "Trace.h"
#include "Trigger.h"
#include "ui_ScopeWindow.h"

class ScopeWindow : public QWidget, private Ui::ScopeWindow {
  Q_OBJECT

public:
  // Shows path, following it as the board writes it and on into the next files of its
  // series.
  // The channel (from 0) of a file of more than one.
  explicit ScopeWindow(const QString &path, int channel = 0, QWidget *parent = nullptr);

  scope::View VisibleSpan() const { return view_; }
  bool Following() const { return FollowCheck->isChecked(); }
  const scope::Trace &File() const { return follower_.Shown(); }
  const capture::SeriesMember &Series() const { return follower_.Series(); }
  QString Message() const { return MessageLabel->text(); }
  QString Readout() const { return ReadoutLabel->text(); }
  QString Cursors() const { return CursorLabel->text(); }
  QString Trigger() const { return TriggerLabel->text(); }
  QString Measurements() const { return MeasureLabel->text(); }
  QString Status() const { return StatusLabel->text(); }
  // Reads what the file has gained, and what else there is to say about it.
  void Poll();
  // What Ctrl+S and Ctrl+E do with the file name they ask for: the view as PNG, and
  // what is measured as WAV or (for a name ending in .csv) CSV. A name without an
  // extension gets the one its filter implies (for the export, WAV unless the filter
  // chosen is CSV's).
  void SaveView(QString path);
  void ExportSpan(QString path, const QString &filter = {});
  // The spectrum of what is measured as CSV, its figures first (File > Export the Spectrum).
  void ExportSpectrum(QString path);
  // Keeps another file's spectrum, taken whole with the view's settings, as the reference.
  void ReferenceFrom(const QString &path);
  // Draws another capture over the trace, time-aligned, and measures it beside it (the
  // board's analog output over its codes); followed as it grows. An empty path: none.
  void OverlayFrom(const QString &path);
  const scope::Trace *Overlay() const { return overlay_.get(); }
  // Shows the file's next channel (C), after the last the first.
  void NextChannel();
  // What File > Open, Open Recent and a drop do with the file chosen.
  void OpenByHand(const QString &path);
  // Records a capture device and shows its file as it grows, the channel shown kept
  // (File > Open Input, --input); what it says is said until another file is opened.
  void OpenInput(const scope::InputRequest &request);
  const scope::Recorder *Input() const { return recorder_.get(); }

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dropEvent(QDropEvent *event) override;

private:
  // Shows a file of a series from its start, following it; note says why, until there
  // is news.
  void OpenFile(const capture::SeriesMember &series, const QString &note = {});
  // The file before or after this one in its series, when it exists.
  void Browse(int step);
  QString PathOf(int number) const;
  void SetMessage(const QString &message);
  // What a poll that read the file shows: what there is to say of it, the input's news
  // after it, and the view followed and redrawn.
  void ShowRead(const scope::Follower::Outcome &got, const QString &input);
  void Show(double from, double to);  // stops following
  // The codes from low to high up the waveform, at least a few of them.
  void ShowCodes(double low, double high);
  // The codes of the span measured, and a little room.
  void AutoScale();
  // The span measured: between the cursors when both are placed, else the view.
  int64_t First() const;
  int64_t End() const;
  bool CursorsSet() const { return std::isfinite(view_.cursorA) && std::isfinite(view_.cursorB); }
  // Places a cursor at the pointer's time.
  void PlaceCursor(double &cursor);
  // On the first samples of a window: the band that holds the signal.
  void ChooseBand();
  // The file's name, rate, format, duration and size.
  void ShowStatus();
  void ShowKeys();

  void ZoomAround(double t, double factor);
  // The canvas's mouse: zoom (in codes with ctrl, the band with shift), drag to pan or to
  // move the view from the overview, the readout at the pointer.
  void OnWheel(QPoint at, int delta, Qt::KeyboardModifiers modifiers);
  void OnPress(QPoint at);
  void OnMove(QPoint at);
  void OnLeave();
  void BuildMenu();
  void FillInputMenu();
  // A view of the next file's own: codes, band and trigger found anew; the way of
  // showing it (units, spectrum or spectrogram, colours) stays the user's.
  void StartAfresh();
  // What the input says for the message (opening, why it failed, its overruns); opens
  // its file once the device granted what it records.
  QString InputNews();
  void FillRecentMenu();
  // Puts path first in the list of recent files.
  void Remember(const QString &path);
  // The trigger set anew, its search started afresh.
  void ChangeTrigger(scope::Edge edge, double level, double holdOff);
  // The trigger marked on the view and said in the footer.
  void ShowTrigger();
  // Scales the top of the spectrogram's band, between 100 Hz and the Nyquist frequency.
  void Band(double factor);
  // The spectrum view's settings, changed and shown.
  void ChangeAnalysis(const std::function<void(dsp::SpectrumSettings &)> &change);
  void FillSpectrumMenu();
  // Moves the marker to the next peak above (+1) or below (-1) it, or the pointer.
  void MoveMarker(int direction);
  // Places the delta marker at the marker, or at the pointer's frequency.
  void PlaceDelta();
  // The frequency under the pointer on the spectrum plot; NaN off it.
  double PointerHz() const;
  // Moves the spectrogram's darkest and brightest levels, keeping them 10 dB apart or more.
  void MoveLevels(double lowStep, double highStep);
  // Moves the view to the newest samples, keeping its length; the caller redraws.
  void FollowNewest();
  // rolling: the view moved on with new data while following.
  void Redraw(bool rolling = false);
  void UpdateReadout();
  // The measurements of the visible span: asked for, taken once made apart, and shown.
  void UpdateMeasurements();
  void TakeMeasurements();
  void ShowMeasurements();
  // What an analysis made apart calls when it is ready: TakeMeasurements, on this thread.
  std::function<void()> Ready();
  // Posts TakeMeasurements to this thread; a call of its own, so that ThreadSanitizer's
  // reports of the post name Ready's lambda (see tests/tsan.supp).
  [[gnu::noinline]] void TakeMeasurementsLater();

  scope::Follower follower_;
  scope::View view_;
  QImage image_;
  scope::SpectrogramCache spectrogramCache_;
  QElapsedTimer measuredAt_;
  scope::AnalysisCache analyses_;  // of the span measured, and the overlay's
  scope::Reference reference_;             // drawn under the spectrum, to compare with
  std::unique_ptr<scope::Trace> overlay_;      // drawn over the waveform
  QMenu *spectrumMenu_ = nullptr;
  QTimer measureLater_;  // the measurements that a rolling view put off
  QString note_;  // why this file is shown, until the user moves the view or it grows old
  QElapsedTimer noteAt_;
  QTimer poll_;
  bool dragging_ = false, draggingOverview_ = false;
  QPoint dragFrom_;
  scope::View dragSpan_;
  std::optional<QPoint> pointer_;  // over the canvas
  bool bandChosen_ = false;
  QMenu *recentMenu_ = nullptr;
  QMenu *inputMenu_ = nullptr;
  std::unique_ptr<scope::Recorder> recorder_;  // the capture device recorded, and its file
  bool inputShown_ = false;                    // its file is open
  scope::Trigger trigger_;
  // A key's action, and how the F1 help says it ("label: help"; no help: said with the
  // key before).
  struct Key {
    std::vector<int> keys;  // Qt::Key codes
    enum Shift { kAny, kWithout, kWith } shift;
    QString label, help;
    std::function<void()> act;
  };
  std::vector<Key> KeyTable();
  // An action that changes the view, then draws it.
  std::function<void()> ThenRedraw(std::function<void()> change);
  std::vector<Key> ViewKeys();
  std::vector<Key> SpectrumKeys();
  std::vector<Key> TriggerAndFileKeys();
  std::vector<Key> keys_;
};

// The series a file opened by hand belongs to: the longest one whose first file is
// there beside it, else its own.
capture::SeriesMember SeriesOfFileOpenedByHand(const QString &path);

#endif
