#include "CaptureDevices.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <cstring>

namespace scope {

namespace {

// A hint's field, which ALSA hands over to be freed.
std::string Field(const void *hint, const char *name) {
  char *value = snd_device_name_get_hint(hint, name);
  std::string text = value ? value : "";
  std::free(value);
  return text;
}

} // namespace

std::vector<CaptureDevice> CaptureDevices() {
  std::vector<CaptureDevice> devices;
  void **hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return devices;
  for (void **hint = hints; *hint; ++hint) {
    const std::string direction = Field(*hint, "IOID");
    if (!direction.empty() && direction != "Input") continue;
    const std::string description = Field(*hint, "DESC");
    devices.push_back({Field(*hint, "NAME"), description.substr(0, description.find('\n'))});
  }
  snd_device_name_free_hint(hints);
  return devices;
}

} // namespace scope
