// The program: the application, its main window, and the event loop until a quit.
#include <QApplication>

#include "MainUnit.h"

int main(int argc, char *argv[]) {
  QApplication application(argc, argv);
  TForm1 form1;
  if (!form1.ProgramEnded()) form1.show();
  return QApplication::exec();
}
