// What the user's regional settings say about writing numbers.
#ifndef PLATFORM_LOCALE_H
#define PLATFORM_LOCALE_H

#include <QString>

namespace platform {
// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG): "." or "," ...
QString DecimalSeparator();
}

#endif
