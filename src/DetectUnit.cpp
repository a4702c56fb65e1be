/*
 * Settles which board the program uses. ChooseDevice probes the given index first and opens the
 * dialog only if that fails. A detection pass fills DeviceUsable and the list together, one row
 * per index, so that a row number is also a device index. Go checks the row against that array and
 * leaves the choice in SelectedDevice, which ChooseDevice copies out after acceptance.
 */
#include "DetectUnit.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QStringDecoder>
#include <algorithm>

#include "Beep.h"
#include "Handlers.h"
#include "Placement.h"
#include <quorvel/BoardList.h>
#include <quorvel/Quorvel.h>

bool DeviceUsable[QUORVEL_DEVICE_COUNT] = {};

QString BoardNameText(const QByteArray &bytes) {
  // Stateless makes a sequence cut off at the end count as an error, so such a name falls back to
  // Latin-1 too.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bytes);
  if (utf8.hasError()) text = QString::fromLatin1(bytes);
  for (QChar &c : text)
    if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
  return text;
}

TDetectForm::TDetectForm(QWidget *owner) : QDialog(owner) {
  setupUi(this);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  platform::CentreOnScreen(this);

  connect(GoButton, &QPushButton::clicked, this,
          [this] { platform::RunHandler([this] { GoButtonClick(GoButton); }); });
  connect(DetectButton, &QPushButton::clicked, this,
          [this] { platform::RunHandler([this] { DetectButtonClick(DetectButton); }); });

  // Must follow the connections: it clicks DetectButton, which would otherwise fill nothing.
  FormCreate(this);
  GoButton->setFocus();
}

void TDetectForm::FormCreate(QObject *) {
  DetectButton->click();
  // Comes after the click, because the detection pass ends with no row current.
  DeviceList->setCurrentRow(0);
}

void TDetectForm::DetectButtonClick(QObject *) {
  DeviceList->clear();
  bool found = false;
  const auto boards = quorvel::ListBoards();
  for (int32_t i = 0; i < QUORVEL_DEVICE_COUNT; ++i) {
    const quorvel::BoardRow &board = boards[static_cast<std::size_t>(i)];
    // The product is compared only for a board that is present and was queried without error.
    DeviceUsable[i] = board.present && board.status == 0 && board.productId == CompatiblePID;
    found = found || DeviceUsable[i];
    QString name;
    if (board.present) {
      name = board.status == 0 ? BoardNameText(QByteArray::fromStdString(board.name)) : QStringLiteral("(query failed)");
      if (!DeviceUsable[i]) name += QStringLiteral(" <not for this sample>");
    } else {
      name = QStringLiteral("<no device at this index>");
    }
    DeviceList->addItem(QString::number(i) + QStringLiteral(": ") + name);
  }
  // An earlier choice does not outlive a new pass; Go beeps until a row is picked again.
  DeviceList->setCurrentRow(-1);
  StatusMemo->setPlainText(found ? QStringLiteral("Select the device you want to work with and click Go.")
                                 : QStringLiteral("No compatible devices found; your device may not be "
                                                  "installed, or may not be installed properly. Click "
                                                  "Redetect to check again."));
}

void TDetectForm::GoButtonClick(QObject *) {
  const QListWidgetItem *item = DeviceList->currentItem();
  // A list can have a current row that is not selected, so both are asked for; -1 is ruled out
  // before it could index the array.
  const int row = item && item->isSelected() ? DeviceList->currentRow() : -1;
  if (row != -1 && DeviceUsable[row]) {
    SelectedDevice = row;
    accept();
  } else {
    platform::Beep();
  }
}

void TDetectForm::keyPressEvent(QKeyEvent *event) {
  switch (event->key()) {
  // Handled here because QDialog would close on Escape and could press its default button on
  // Enter.
  case Qt::Key_Escape:
    event->accept();
    return;
  case Qt::Key_Enter:
  case Qt::Key_Return:
    if (auto *button = qobject_cast<QPushButton *>(focusWidget())) button->click();
    event->accept();
    return;
  default:
    QDialog::keyPressEvent(event);
  }
}

bool ChooseDevice(QWidget *owner, int32_t &deviceIndex) {
  uint32_t productId = 0;
  // On a match no dialog is built, so no detection pass runs and DeviceUsable stays as it was.
  if (QueryDeviceInfo(deviceIndex, &productId, nullptr, nullptr, nullptr, nullptr) == 0 &&
      productId == CompatiblePID)
    return true;
  TDetectForm dialog(owner);
  // Closing the dialog leaves deviceIndex unchanged.
  if (dialog.exec() != QDialog::Accepted) return false;
  deviceIndex = dialog.SelectedDevice;
  return true;
}
