// Where and how loud the board's sound monitor plays, as the configuration gives it.
#ifndef BOARD_MONITORSETTINGS_H
#define BOARD_MONITORSETTINGS_H

#include <string>

namespace board {

struct MonitorSettings {
  std::string device;  // an ALSA PCM name; empty or "none": no monitor
  unsigned rateHz = 48000;
  double levelDb = -12;  // at most 0
};

} // namespace board

#endif
