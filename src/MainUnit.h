// The main window: three sliders with their labels, Play Once, Start and Stop.
#ifndef MAINUNIT_H
#define MAINUNIT_H

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "StreamThreads.h"
#include "ui_MainUnit.h"

class TForm1 : public QWidget, private Ui::TForm1 {
  Q_OBJECT

public:
  // Lays out the window and runs FormCreate, which may show the device choice.
  explicit TForm1(QWidget *parent = nullptr);
  ~TForm1() override;

  // True when the device choice ended the program during FormCreate: a quit is
  // queued and the window must not be shown.
  bool ProgramEnded() const { return programEnded_; }

  void FormCreate(QObject *sender);
  void StartFreqTrackChange(QObject *sender);
  void EndFreqTrackChange(QObject *sender);
  void SampleRateTrackChange(QObject *sender);
  void OnceButtonClick(QObject *sender);
  void StartButtonClick(QObject *sender);
  void StopButtonClick(QObject *sender);

protected:
  // Closing the window while a stream runs stops it first.
  void closeEvent(QCloseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  void SetBoardRangeOnce();
  // Reads the sliders and computes their chirp; clockHz receives the rate.
  TARBWave ChirpFromSliders(double &clockHz) const;

  // Ends the failed stream (if it is still the running one) and reports the failure.
  void StreamFailed(unsigned stream, const std::string &message);

  bool programEnded_ = false;
  unsigned streamsStarted_ = 0;
};

// The device index of every library call; -3 unless the device choice picked another.
extern int32_t DeviceIndex;
// Set by the first board-range call of the run, never reset.
extern bool BoardRangeSet;
// The running worker, or nothing.
extern std::unique_ptr<TStreamThread> StreamThread;

// A frequency label's value: the frequency to a tenth of a hertz, written with the
// given decimal separator and without trailing zeros ("29.1", "880").
QString FrequencyText(double hz, const QString &decimalSeparator);

#endif
