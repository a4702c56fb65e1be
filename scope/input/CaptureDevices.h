// The capture devices there are, as ALSA's hint list names them.
#ifndef SCOPE_INPUT_CAPTUREDEVICES_H
#define SCOPE_INPUT_CAPTUREDEVICES_H

#include <string>
#include <vector>

namespace scope {

struct CaptureDevice {
  std::string pcm;          // what to open: "default", "hw:CARD=...,DEV=0", ...
  std::string description;  // its first line, as the hint gives it
};

// Every PCM the hints name that records (those that say nothing of their direction
// included), in ALSA's order.
std::vector<CaptureDevice> CaptureDevices();

} // namespace scope

#endif
