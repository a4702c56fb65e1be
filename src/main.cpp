// The program: the application, its main window, and the event loop until a quit.
#include <QApplication>
#include <csignal>

#include "MainUnit.h"

int main(int argc, char *argv[]) {
  // Past a file-size limit the board's capture fails with its own message instead of
  // the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("frelisk"));
  TForm1 form1;
  if (!form1.ProgramEnded()) form1.show();
  return QApplication::exec();
}
