// Writes what the board outputs to a WAV file: mono, 16-bit PCM at the output rate,
// code c as the sample c - 32768; or (the analog output) 32-bit float samples.
//
// The file is a valid WAV from the moment it exists: its header is written whole when
// it is created, and brought up to date after every stretch written in full, so that it
// always describes exactly the stretches (frames, held codes) that are wholly in the
// file, even when the process is killed or a write fails halfway. A failed write stops
// the capture, with one line on standard error; the file keeps its whole stretches.
// So does a path that is not a regular file (a FIFO, a device): nothing is written
// there or beside it, and opening it never blocks.
#ifndef BOARD_CAPTURE_H
#define BOARD_CAPTURE_H

#include <cmath>
#include <cstdint>
#include <string>

#include <CaptureFormat.h>

namespace board {

class Capture {
public:
  // Nothing is written while path is empty. A file holds at most maxDataBytes of
  // samples (what its header can describe; less in tests).
  explicit Capture(std::string path, uint64_t maxDataBytes = capture::kMaxDataBytes)
      : path_(std::move(path)), maxDataBytes_(maxDataBytes) {}
  // Of float samples, named by setting in what it says.
  struct Floats {
    const char *setting;
  };
  Capture(std::string path, Floats floats, uint64_t maxDataBytes = capture::kMaxDataBytes)
      : path_(std::move(path)), maxDataBytes_(maxDataBytes), encoding_{capture::kFloat, 32}, setting_(floats.setting) {}
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  // False once capture was never asked for, or has stopped.
  bool Enabled() const { return !path_.empty() && !stopped_; }

  // A WAV file has one whole-number rate: output at another rate than the file's goes
  // on in the next file of the series (see CaptureFormat.h) An output whose rate the
  // header cannot hold is left out, and said so.
  void Write(double rateHz, const uint16_t *codes, uint64_t count);
  // count samples of one code, written in pieces of bounded size.
  void Hold(double rateHz, uint16_t code, uint64_t count);
  // Float samples, into a capture of floats.
  void WriteFloats(double rateHz, const float *samples, uint64_t count);
  // A note in the header of each file made from now on (a LIST chunk's comment).
  void SetNote(std::string note) { note_ = std::move(note); }
  // Ends the capture: the file is closed, and nothing more is written.
  void Close() {
    CloseFile();
    stopped_ = true;
  }

private:
  // Makes the file for this rate the current one; false when this output is not captured.
  bool FileForRate(double rateHz);
  bool Create(const std::string &path, bool followLinks, uint32_t rate);
  // Writes count samples as one stretch; fill(first, samples, n) gives the n samples from first on.
  template <typename Fill> void WriteStretch(double rateHz, uint64_t count, Fill fill);
  bool WriteAll(const void *bytes, std::size_t size);
  bool UpdateHeader();
  void Stop(const char *what, int error);
  void Stop(const std::string &why);
  void CloseFile();

  std::string path_;
  uint64_t maxDataBytes_;
  capture::Encoding encoding_;
  const char *setting_ = "QUORVEL_CAPTURE";
  std::string note_;
  uint64_t headerBytes_ = capture::kHeaderBytes;  // of the file being written: the data size is its last four
  std::string filePath_;  // the file being written
  int fd_ = -1;
  uint32_t fileRate_ = 0;
  uint64_t dataBytes_ = 0;  // whole stretches in the file
  int files_ = 0;
  bool stopped_ = false;
  double saidAbout_ = NAN;  // the last rate said to be rounded or left out
};

} // namespace board

#endif
