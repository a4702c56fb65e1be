#include "Capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace board {

namespace {

constexpr uint32_t kHeaderBytes = 44;
// The header holds sizes and the byte rate (twice the sample rate) in 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);
constexpr double kMaxWavRate = 0x7FFFFFFF;
constexpr std::size_t kPieceSamples = 16384;  // what one write hands to the system

void Put32(unsigned char *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put16(unsigned char *at, uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

} // namespace

Capture::~Capture() { CloseFile(); }

std::string Capture::NumberedPath(const std::string &path, int n) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string stem = path;
  if (stem.size() >= nameStart + 4 && stem.compare(stem.size() - 4, 4, ".wav") == 0) stem.resize(stem.size() - 4);
  return stem + "." + std::to_string(n) + ".wav";
}

void Capture::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Capture::Stop(const char *what, int error) {
  std::fprintf(stderr, "quorvel: QUORVEL_CAPTURE: cannot %s '%s': %s; capture is off\n", what, filePath_.c_str(),
               std::strerror(error));
  // Whatever part of a stretch got in goes again, so that the file ends with whole ones.
  if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(kHeaderBytes + dataBytes_)) != 0) {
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
  unsigned char size[4];
  Put32(size, static_cast<uint32_t>(dataBytes_));
  if (::pwrite(fd_, size, 4, 40) != 4) return false;
  Put32(size, static_cast<uint32_t>(dataBytes_ + kHeaderBytes - 8));
  return ::pwrite(fd_, size, 4, 4) == 4;
}

bool Capture::Create(const std::string &path, bool followLinks, uint32_t rate) {
  CloseFile();
  filePath_ = path;
  // Files the board names itself are never written through a link planted at the name.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) {
    Stop("create", errno);
    return false;
  }
  unsigned char header[kHeaderBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  Put32(header + 4, kHeaderBytes - 8);
  Put32(header + 16, 16);     // format chunk size
  Put16(header + 20, 1);      // PCM
  Put16(header + 22, 1);      // mono
  Put32(header + 24, rate);
  Put32(header + 28, rate * 2);
  Put16(header + 32, 2);      // bytes per sample
  Put16(header + 34, 16);     // bits per sample
  std::memcpy(header + 36, "data", 4);
  // One write: the file is an empty WAV as soon as it has any bytes.
  if (!WriteAll(header, sizeof header)) {
    Stop("write", errno);
    return false;
  }
  fileRate_ = rate;
  dataBytes_ = 0;
  return true;
}

bool Capture::Ready(double rateHz) {
  const double whole = std::nearbyint(rateHz);
  const bool holdable = whole >= 1 && whole <= kMaxWavRate;
  if ((!holdable || whole != rateHz) && !(rateHz == saidAbout_)) {
    saidAbout_ = rateHz;
    if (holdable)
      std::fprintf(stderr, "quorvel: QUORVEL_CAPTURE: output at %.17g Hz is written at %.0f Hz\n", rateHz, whole);
    else
      std::fprintf(stderr, "quorvel: QUORVEL_CAPTURE: a WAV file cannot hold the rate %.17g Hz; output at it is not captured\n",
                   rateHz);
  }
  if (!holdable) return false;
  const auto rate = static_cast<uint32_t>(whole);
  if (fd_ >= 0 && rate == fileRate_) return true;
  ++files_;
  return Create(files_ == 1 ? path_ : NumberedPath(path_, files_), files_ == 1, rate);
}

template <typename Fill> void Capture::WriteStretch(double rateHz, uint64_t count, Fill fill) {
  if (!Enabled() || count == 0 || !Ready(rateHz)) return;
  int16_t piece[kPieceSamples];
  uint64_t done = 0;
  uint64_t bytes = 0;  // of this stretch, in the current file
  while (done < count) {
    if (dataBytes_ + bytes + 2 > kMaxDataBytes) {
      // The file is full: it keeps what it has, and the output goes on in the next one.
      dataBytes_ += bytes;
      bytes = 0;
      if (!UpdateHeader()) return Stop("write", errno);
      if (!Create(NumberedPath(path_, ++files_), false, fileRate_)) return;
    }
    const auto room = (kMaxDataBytes - dataBytes_ - bytes) / 2;
    const auto n = static_cast<std::size_t>(std::min<uint64_t>({kPieceSamples, count - done, room}));
    fill(done, piece, n);
    if (!WriteAll(piece, n * 2)) return Stop("write", errno);
    done += n;
    bytes += n * 2;
  }
  dataBytes_ += bytes;
  if (!UpdateHeader()) Stop("write", errno);
}

void Capture::Write(double rateHz, const uint16_t *codes, uint64_t count) {
  WriteStretch(rateHz, count, [codes](uint64_t from, int16_t *samples, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(codes[from + i] - 32768);
  });
}

void Capture::Hold(double rateHz, uint16_t code, uint64_t count) {
  WriteStretch(rateHz, count, [code](uint64_t, int16_t *samples, std::size_t n) {
    std::fill_n(samples, n, static_cast<int16_t>(code - 32768));
  });
}

} // namespace board
