#include "Locale.h"

#include <QLocale>

QString platform::DecimalSeparator() { return QLocale::system().decimalPoint(); }
