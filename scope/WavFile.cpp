#include "WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scope {

namespace {

uint32_t Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr int64_t kPiece = int64_t{1} << 22;  // bytes read at a time

// The first channel's samples as codes, as many as codes holds.
void ToCodes(const int16_t *samples, int channels, std::vector<uint16_t> &codes) {
  const std::size_t n = codes.size();
  if (channels == 1) {
    for (std::size_t i = 0; i < n; ++i) codes[i] = static_cast<uint16_t>(samples[i] ^ 0x8000);  // vectorised
  } else {
    for (std::size_t i = 0; i < n; ++i) codes[i] = static_cast<uint16_t>(samples[i * static_cast<std::size_t>(channels)] ^ 0x8000);
  }
}

} // namespace

WavFile::~WavFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool WavFile::Fail(const std::string &why) {
  error_ = path_ + ": " + why;
  return false;
}

int64_t WavFile::ReadAt(void *into, int64_t bytes, int64_t offset) const {
  int64_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::pread(fd_, static_cast<char *>(into) + done, static_cast<std::size_t>(bytes - done), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  bytesRead_ += static_cast<uint64_t>(done);
  return done;
}

bool WavFile::Open(const std::string &path) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return Fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return Fail("not a regular file");
  return ReadHeader();
}

bool WavFile::ReadHeader() {
  unsigned char head[12];
  if (ReadAt(head, 12, 0) < 12) return Fail("too short to be a WAV file");
  // RF64 is the WAV of more than 4 GiB; the file's size says how much data there is.
  if ((std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
    return Fail("not a WAV file");
  bool haveFormat = false;
  int bits = 0;
  for (int64_t at = 12;;) {
    unsigned char chunk[8];
    if (ReadAt(chunk, 8, at) < 8) return Fail(haveFormat ? "truncated: no data chunk" : "truncated: no format chunk");
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char format[40] = {};
      if (size < 16 || ReadAt(format, std::min<uint32_t>(size, 40), at + 8) < 16) return Fail("truncated format chunk");
      uint16_t tag = Le16(format);
      if (tag == 0xFFFE && size >= 40) tag = Le16(format + 24);  // extensible: the sub-format says
      channels_ = Le16(format + 2);
      rate_ = static_cast<int>(Le32(format + 4));
      bits = Le16(format + 14);
      if (tag != 1) return Fail("not PCM (format " + std::to_string(tag) + "); the scope shows 16-bit PCM");
      if (bits != 16) return Fail(std::to_string(bits) + "-bit samples; the scope shows 16-bit PCM");
      if (channels_ < 1 || rate_ < 1) return Fail("no channels, or a rate of 0");
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Fail("the data comes before the format");
      dataOffset_ = at + 8;
      struct stat info {};
      ::fstat(fd_, &info);
      const int64_t frameBytes = 2 * channels_;
      const int64_t inFile = (info.st_size - dataOffset_) / frameBytes;
      const int64_t declared = size / frameBytes;
      // A header being written behind its data, or past 4 GiB (where the size says
      // 0xFFFFFFFF, as in RF64): the file says how much.
      const bool sizeKnown = size != 0xFFFFFFFFu;
      if (sizeKnown && declared < inFile)
        warning_ = "the header says " + std::to_string(declared) + " samples, the file holds " +
                   std::to_string(inFile) + ": showing them all";
      else if (sizeKnown && declared > inFile)
        warning_ = "truncated: the header says " + std::to_string(declared) + " samples, the file holds " +
                   std::to_string(inFile);
      return true;
    }
    at += 8 + size + (size & 1);
  }
}

int64_t WavFile::Refresh(int64_t maxBytes) {
  if (fd_ < 0 || !error_.empty()) return 0;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return 0;
  const int64_t frameBytes = 2 * channels_;
  available_ = std::max<int64_t>(0, (info.st_size - dataOffset_) / frameBytes);
  const int64_t wanted = std::min(available_ - Samples(), maxBytes / frameBytes);
  if (Samples() == 0) pyramid_.Reserve(available_);  // what is there at first: no room to spare
  std::vector<int16_t> piece(static_cast<std::size_t>(std::min(wanted * channels_, kPiece / 2)));
  std::vector<uint16_t> codes;
  int64_t done = 0;
  while (done < wanted) {
    const int64_t frames = std::min<int64_t>(wanted - done, static_cast<int64_t>(piece.size()) / channels_);
    const int64_t got = ReadAt(piece.data(), frames * frameBytes, dataOffset_ + (Samples()) * frameBytes) / frameBytes;
    if (got <= 0) break;
    codes.resize(static_cast<std::size_t>(got));
    ToCodes(piece.data(), channels_, codes);
    pyramid_.Append(codes.data(), codes.size());
    done += got;
  }
  return done;
}

std::vector<uint16_t> WavFile::Codes(int64_t first, int64_t count) const {
  first = std::clamp<int64_t>(first, 0, Samples());
  count = std::clamp<int64_t>(count, 0, Samples() - first);
  std::vector<int16_t> raw(static_cast<std::size_t>(count * channels_));
  const int64_t got = ReadAt(raw.data(), count * 2 * channels_, dataOffset_ + first * 2 * channels_) / (2 * channels_);
  std::vector<uint16_t> codes(static_cast<std::size_t>(got));
  ToCodes(raw.data(), channels_, codes);
  return codes;
}

} // namespace scope
