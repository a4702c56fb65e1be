#include "Export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CaptureFormat.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace play {

namespace {

constexpr std::size_t kPiece = 1 << 16;  // codes at a time

class Output {
public:
  explicit Output(const std::string &path) : path_(path) {
    fd_ = path == "-" ? STDOUT_FILENO : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) Fail();
  }
  ~Output() {
    if (fd_ != STDOUT_FILENO) ::close(fd_);
  }
  void Write(const void *bytes, std::size_t size) {
    for (const char *at = static_cast<const char *>(bytes); size > 0;) {
      const ssize_t done = ::write(fd_, at, size);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) Fail();
      at += done;
      size -= static_cast<std::size_t>(done);
    }
  }
  void WriteAt(const void *bytes, std::size_t size, off_t offset) {
    if (::pwrite(fd_, bytes, size, offset) != static_cast<ssize_t>(size)) Fail();
  }

private:
  [[noreturn]] void Fail() { throw InputError("cannot write '" + path_ + "': " + std::strerror(errno)); }
  std::string path_;
  int fd_ = -1;
};

} // namespace

bool IsTheInput(const std::string &input, const std::string &output) {
  struct stat in {}, out {};
  if (output == "-" || ::stat(output.c_str(), &out) != 0) return false;
  const int found = input == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(input.c_str(), &in);
  return found == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

namespace {

// A WAV's header, told what the file holds after every piece: the board's own when the
// data surely fits a 32-bit size, else one with room for RF64's sizes.
class WavHeader {
public:
  WavHeader(Output &out, double rate, bool fits) : out_(out), rate_(static_cast<uint32_t>(rate)), fits_(fits) { Say(0); }
  void Say(uint64_t dataBytes) {
    if (fits_) {
      if (dataBytes == 0) return out_.Write(capture::MakeHeader(rate_, 0).data(), capture::kHeaderBytes);
      out_.WriteAt(capture::SizeField(dataBytes).data(), 4, capture::kDataSizeOffset);
      out_.WriteAt(capture::SizeField(dataBytes + capture::kHeaderBytes - 8).data(), 4, capture::kRiffSizeOffset);
    } else if (dataBytes == 0) {
      out_.Write(capture::MakeHeader64(rate_, 0).data(), capture::kHeader64Bytes);
    } else {
      out_.WriteAt(capture::MakeHeader64(rate_, dataBytes).data(), capture::kHeader64Bytes, 0);
    }
  }

private:
  Output &out_;
  const uint32_t rate_;
  const bool fits_;
};

} // namespace

void Export(Source &source, const std::string &path, Form form, long long passes, const std::atomic<int> *stop) {
  const bool raw = form != Form::kWav;
  const double rate = std::nearbyint(source.RateHz());
  if (!raw && !(rate >= 1 && rate <= capture::kMaxRateHz))
    throw InputError("a WAV file cannot hold the rate " + std::to_string(source.RateHz()) + " Hz");
  Output out(path);
  // Known ahead to fit 4 GiB: the board's header; else RF64 once it passes.
  const bool fits = source.Length() >= 0 && static_cast<double>(source.Length()) * 2 * static_cast<double>(passes) <= static_cast<double>(capture::kMaxDataBytes);
  std::optional<WavHeader> header;
  if (!raw) header.emplace(out, rate, fits);
  std::vector<uint16_t> codes(kPiece);
  std::vector<unsigned char> bytes(kPiece * 2);
  uint64_t written = 0;
  for (long long pass = 0; pass < passes; ++pass) {
    if (pass > 0 && !source.Rewind()) throw InputError("the input cannot be read again for --loop");
    uint64_t inPass = 0;
    for (std::size_t n; (n = source.Read(codes.data(), codes.size())) > 0; inPass += n) {
      // Little-endian whatever the machine: samples (code - 32768) as the WAV holds them,
      // or the codes themselves.
      capture::SampleBytes(codes.data(), n, bytes.data());
      if (form == Form::kRawCodes)
        for (std::size_t i = 0; i < n; ++i) bytes[2 * i + 1] ^= 0x80;  // a code is its sample with the top bit flipped
      out.Write(bytes.data(), n * 2);
      written += n;
      if (header) header->Say(written * 2);
      if (stop && stop->load() != 0) throw Interrupted();
    }
    if (inPass == 0) throw InputError("the input has no samples");
  }
}

} // namespace play
