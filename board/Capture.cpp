#include "Capture.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>

namespace board {

Capture::~Capture() {
  if (file_) sf_close(file_);
}

bool Capture::Open(double rateHz) {
  const int rate = static_cast<int>(std::lround(rateHz));
  if (file_ && rate == fileRate_) return true;
  if (failed_) return false;
  if (file_) sf_close(file_);
  file_ = nullptr;

  std::string path = path_;
  if (++files_ > 1) {
    const std::size_t dot = path.rfind(".wav");
    path = (dot == std::string::npos ? path : path.substr(0, dot)) + "." + std::to_string(files_) + ".wav";
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) {
    std::fprintf(stderr, "quorvel: QUORVEL_CAPTURE: cannot write '%s': %s; capture is off\n", path.c_str(),
                 sf_strerror(nullptr));
    failed_ = true;
    return false;
  }
  sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  fileRate_ = rate;
  return true;
}

void Capture::Write(double rateHz, const uint16_t *codes, std::size_t count) {
  if (!Enabled() || count == 0 || !Open(rateHz)) return;
  samples_.resize(count);
  for (std::size_t i = 0; i < count; ++i) samples_[i] = static_cast<int16_t>(codes[i] - 32768);
  sf_write_short(file_, samples_.data(), static_cast<sf_count_t>(count));
}

void Capture::Hold(double rateHz, uint16_t code, std::size_t count) {
  if (!Enabled()) return;
  const std::vector<uint16_t> held(count, code);
  Write(rateHz, held.data(), count);
}

} // namespace board
