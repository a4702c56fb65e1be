// The start-up probe and the dialog that lets the user pick a compatible board.
#ifndef DETECTUNIT_H
#define DETECTUNIT_H

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <cstdint>
#include <quorvel/Quorvel.h>

#include "ui_DetectUnit.h"

// The only product this program drives.
inline constexpr uint32_t CompatiblePID = QUORVEL_DAC_PRODUCT_ID;

// Per device index 0 to 31: a compatible board answered there in the last detection pass.
extern bool DeviceUsable[QUORVEL_DEVICE_COUNT];

class TDetectForm : public QDialog, private Ui::TDetectForm {
  Q_OBJECT

public:
  // Runs FormCreate: a first detection pass, with row 0 selected.
  explicit TDetectForm(QWidget *owner);

  int32_t SelectedDevice = -1;  // the index chosen with Go

  void FormCreate(QObject *sender);
  void DetectButtonClick(QObject *sender);
  void GoButtonClick(QObject *sender);

protected:
  // Escape does nothing, and Enter presses a button only while it has the focus.
  void keyPressEvent(QKeyEvent *event) override;
};

// Asks the board at deviceIndex for the compatible product and, if it does not answer
// with it, lets the user pick a board. False when the user closed the dialog instead:
// the program is to end. On true, deviceIndex holds the index to use.
bool ChooseDevice(QWidget *owner, int32_t &deviceIndex);

// A board's name as the library wrote it, for a list row: UTF-8 when the bytes are
// valid UTF-8, otherwise one Latin-1 character per byte; control characters show as
// U+FFFD so that nothing can break the row.
QString BoardNameText(const QByteArray &bytes);

#endif
