#include "Capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace board {

namespace {
constexpr std::size_t kPieceSamples = 16384;  // what one write hands to the system
} // namespace

using capture::kHeaderBytes;

Capture::~Capture() { CloseFile(); }

void Capture::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Capture::Stop(const char *what, int error) {
  Stop(std::string("cannot ") + what + " '" + filePath_ + "': " + std::strerror(error));
}

void Capture::Stop(const std::string &why) {
  std::fprintf(stderr, "quorvel: %s: %s; capture is off\n", setting_, why.c_str());
  // Whatever part of a stretch got in goes again, so that the file ends with whole ones.
  if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(headerBytes_ + dataBytes_)) != 0) {
    // The header still describes the whole stretches; readers stop there.
  }
  CloseFile();
  stopped_ = true;
}

bool Capture::WriteAll(const void *bytes, std::size_t size) {
  const auto *at = static_cast<const char *>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(fd_, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool Capture::UpdateHeader() {
  const auto data = capture::SizeField(dataBytes_), riff = capture::SizeField(dataBytes_ + headerBytes_ - 8);
  return ::pwrite(fd_, data.data(), 4, static_cast<off_t>(headerBytes_ - 4)) == 4 &&
         ::pwrite(fd_, riff.data(), 4, capture::kRiffSizeOffset) == 4;
}

bool Capture::Create(const std::string &path, bool followLinks, uint32_t rate) {
  CloseFile();
  filePath_ = path;
  dataBytes_ = 0;  // of this file, should a failure cut it back
  // Files the board names itself are never written through a link planted at the name.
  // Nothing blocks on a FIFO or takes a terminal, and only a regular file is truncated.
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  fd_ = ::open(path.c_str(), flags, 0644);
  struct stat info {};
  const bool opened = fd_ >= 0 && ::fstat(fd_, &info) == 0;
  // A FIFO that no one reads refuses a writer that does not wait (ENXIO), as does a
  // device that is not there.
  if (opened ? !S_ISREG(info.st_mode) : errno == ENXIO) {
    CloseFile();
    Stop("'" + path + "' is not a regular file");
    return false;
  }
  // (An empty file is left as it is: truncating it would only make the file system
  // flush it at its close.)
  if (!opened || (info.st_size > 0 && ::ftruncate(fd_, 0) != 0)) {
    Stop("create", errno);
    return false;
  }
  const capture::Header plain = capture::MakeHeader(rate, 0, encoding_);
  const std::vector<unsigned char> header =
      note_.empty() ? std::vector<unsigned char>(plain.begin(), plain.end()) : capture::MakeHeaderWithNote(rate, 0, encoding_, note_);
  headerBytes_ = header.size();
  // One write: the file is an empty WAV as soon as it has any bytes.
  if (!WriteAll(header.data(), header.size())) {
    Stop("write", errno);
    return false;
  }
  fileRate_ = rate;
  return true;
}

bool Capture::FileForRate(double rateHz) {
  const double whole = std::nearbyint(rateHz);
  const bool holdable = whole >= 1 && whole <= capture::kMaxRateHz;
  if ((!holdable || whole != rateHz) && !(rateHz == saidAbout_)) {
    saidAbout_ = rateHz;
    if (holdable)
      std::fprintf(stderr, "quorvel: %s: output at %.17g Hz is written at %.0f Hz\n", setting_, rateHz, whole);
    else
      std::fprintf(stderr, "quorvel: %s: a WAV file cannot hold the rate %.17g Hz; output at it is not captured\n", setting_, rateHz);
  }
  if (!holdable) return false;
  const auto rate = static_cast<uint32_t>(whole);
  if (fd_ >= 0 && rate == fileRate_) return true;
  ++files_;
  return Create(capture::SeriesPath(path_, files_), files_ == 1, rate);
}

template <typename Fill> void Capture::WriteStretch(double rateHz, uint64_t count, Fill fill) {
  if (!Enabled() || count == 0 || !FileForRate(rateHz)) return;
  const uint64_t size = encoding_.bits / 8;  // of a sample
  // What the header's 32-bit sizes can describe, a note's bytes taken off.
  const uint64_t maxDataBytes = std::min(maxDataBytes_, capture::kMaxDataBytes + kHeaderBytes - headerBytes_);
  unsigned char piece[4 * kPieceSamples];
  uint64_t done = 0;
  uint64_t bytes = 0;  // of this stretch, in the current file
  while (done < count) {
    // A stretch that does not fit in what is left of the file starts the next one, so
    // that every file holds whole stretches; only one longer than a file is split.
    const bool fits = done > 0 || dataBytes_ == 0 || dataBytes_ + size * count <= maxDataBytes;
    if (!fits || dataBytes_ + bytes + size > maxDataBytes) {
      // The file is full: it keeps what it has, and the output goes on in the next one.
      dataBytes_ += bytes;
      bytes = 0;
      if (!UpdateHeader()) return Stop("write", errno);
      if (!Create(capture::SeriesPath(path_, ++files_), false, fileRate_)) return;
    }
    const auto room = (maxDataBytes - dataBytes_ - bytes) / size;
    const auto n = static_cast<std::size_t>(std::min<uint64_t>({kPieceSamples, count - done, room}));
    fill(done, piece, n);
    if (!WriteAll(piece, n * size)) return Stop("write", errno);
    done += n;
    bytes += n * size;
  }
  dataBytes_ += bytes;
  if (!UpdateHeader()) Stop("write", errno);
}

void Capture::Write(double rateHz, const uint16_t *codes, uint64_t count) {
  WriteStretch(rateHz, count, [codes](uint64_t from, unsigned char *bytes, std::size_t n) {
    capture::SampleBytes(codes + from, n, bytes);
  });
}

void Capture::WriteFloats(double rateHz, const float *samples, uint64_t count) {
  // Little-endian IEEE floats, as this machine holds them.
  WriteStretch(rateHz, count, [samples](uint64_t from, unsigned char *bytes, std::size_t n) { std::memcpy(bytes, samples + from, 4 * n); });
}

void Capture::Hold(double rateHz, uint16_t code, uint64_t count) {
  WriteStretch(rateHz, count, [code](uint64_t, unsigned char *bytes, std::size_t n) {
    capture::SampleBytes(&code, 1, bytes);
    for (std::size_t i = 1; i < n; ++i) std::memcpy(bytes + 2 * i, bytes, 2);
  });
}

} // namespace board
