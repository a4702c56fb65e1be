// Writes what the board outputs to a WAV file: mono, 16-bit PCM at the output rate,
// code c as the sample c - 32768. The header is brought up to date after every write,
// so the file is whole even if the process is killed between two writes.
#ifndef BOARD_CAPTURE_H
#define BOARD_CAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;

namespace board {

class Capture {
public:
  // Nothing is written while path is empty.
  explicit Capture(std::string path) : path_(std::move(path)) {}
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  bool Enabled() const { return !path_.empty(); }

  // A WAV file has one rate: output at another rate than the file's goes on in a new
  // file beside it, NAME.2.wav, NAME.3.wav, ...
  void Write(double rateHz, const uint16_t *codes, std::size_t count);
  void Hold(double rateHz, uint16_t code, std::size_t count);

private:
  bool Open(double rateHz);

  std::string path_;
  sf_private_tag *file_ = nullptr;
  int fileRate_ = 0;
  int files_ = 0;
  bool failed_ = false;
  std::vector<int16_t> samples_;
};

} // namespace board

#endif
