// The program: the application, its main window, and the event loop until a quit.
#include <QApplication>
#include <QIcon>
#include <csignal>

#include "MainUnit.h"

int main(int argc, char *argv[]) {
  // Past a file-size limit the board's capture fails with its own message instead of
  // the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("org.frelisk.Frelisk"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("frelisk"), QIcon(QStringLiteral(":/frelisk/frelisk-256.png"))));
  TForm1 form1;
  if (!form1.ProgramEnded()) form1.show();
  return QApplication::exec();
}
