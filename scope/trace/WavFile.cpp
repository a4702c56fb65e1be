#include "WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CaptureFormat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace scope {

namespace {

uint32_t Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint64_t Le64(const unsigned char *p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

constexpr int64_t kPiece = int64_t{1} << 22;  // bytes read at a time
constexpr int64_t kFractionsPiece = 32768;    // samples read at a time into fractions
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;  // a 32-bit size that says "see the file", or ds64
constexpr uint32_t kSoxUnknownSize = 0x7FFFF000u;  // what sox writes when it cannot know the length (into a pipe)

// The first channel's samples as codes, as many as codes holds.
void ToCodes(const int16_t *samples, int channels, std::vector<uint16_t> &codes) {
  const std::size_t n = codes.size();
  if (channels == 1) {
    for (std::size_t i = 0; i < n; ++i) codes[i] = capture::CodeOfSample(samples[i]);  // vectorised
  } else {
    for (std::size_t i = 0; i < n; ++i) codes[i] = capture::CodeOfSample(samples[i * static_cast<std::size_t>(channels)]);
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
  // Without blocking: a FIFO or a device at the path would otherwise hold the open.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return Fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return Fail("not a regular file");
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return ReadHeader();
}

bool WavFile::ReadHeader() {
  unsigned char head[12];
  if (ReadAt(head, 12, 0) < 12) return Fail("too short to be a WAV file");
  // RF64 is the WAV of more than 4 GiB; its ds64 chunk gives the sizes.
  rf64_ = std::memcmp(head, "RF64", 4) == 0;
  if ((std::memcmp(head, "RIFF", 4) != 0 && !rf64_) || std::memcmp(head + 8, "WAVE", 4) != 0) return Fail("not a WAV file");
  for (int64_t at = 12;;) {
    unsigned char chunk[8];
    if (ReadAt(chunk, 8, at) < 8) return Fail(format_.empty() ? "truncated: no format chunk" : "truncated: no data chunk");
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "ds64", 4) == 0) {
      ds64At_ = at + 8 + 8;  // after the RIFF size: the data size
    } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (!ReadFormat(at, size)) return false;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (format_.empty()) return Fail("the data comes before the format");
      dataOffset_ = at + 8;
      WarnOfASizeThatDisagrees();
      return true;
    }
    at += 8 + static_cast<int64_t>(size) + (size & 1);
  }
}

bool WavFile::ReadFormat(int64_t at, uint32_t size) {
  unsigned char format[40] = {};
  if (size < 16 || ReadAt(format, std::min<uint32_t>(size, 40), at + 8) < 16) return Fail("truncated format chunk");
  uint16_t tag = Le16(format);
  if (tag == 0xFFFE && size >= 40) tag = Le16(format + 24);  // extensible: the sub-format says
  channels_ = Le16(format + 2);
  rate_ = static_cast<int>(std::min<uint32_t>(Le32(format + 4), 0x7FFFFFFF));
  const int bits = Le16(format + 14);
  if (tag != 1) return Fail("not PCM (format " + std::to_string(tag) + "); the scope shows 16-bit PCM");
  if (bits != 16) return Fail(std::to_string(bits) + "-bit samples; the scope shows 16-bit PCM");
  if (channels_ < 1 || rate_ < 1) return Fail("no channels, or a rate of 0");
  formatAt_ = at;
  format_.assign(reinterpret_cast<const char *>(format), 16);
  return true;
}

void WavFile::WarnOfASizeThatDisagrees() {
  struct stat info {};
  ::fstat(fd_, &info);
  const int64_t frameBytes = 2 * channels_;
  const int64_t inFile = std::max<int64_t>(0, info.st_size - dataOffset_) / frameBytes;
  const int64_t declared = DeclaredDataBytes();
  if (declared < 0) return;  // "unknown": the file says how much
  const std::string said = "the header says " + std::to_string(declared / frameBytes) + " samples, the file holds " + std::to_string(inFile);
  if (declared / frameBytes > inFile)
    warning_ = "truncated: " + said;
  else if (declared / frameBytes < inFile && !ChunkFollowsAt(dataOffset_ + declared, info.st_size))
    warning_ = said + ": showing them all";
}

int64_t WavFile::DeclaredDataBytes() const {
  unsigned char size[8];
  if (rf64_) {
    if (ds64At_ < 0 || ReadAt(size, 8, ds64At_) < 8) return -1;
    const uint64_t bytes = Le64(size);
    return bytes == 0 || bytes > (uint64_t{1} << 62) ? -1 : static_cast<int64_t>(bytes);
  }
  if (ReadAt(size, 4, dataOffset_ - 4) < 4) return -1;
  const uint32_t bytes = Le32(size);
  return bytes == kUnknownSize || bytes == kSoxUnknownSize ? -1 : int64_t{bytes};
}

bool WavFile::ChunkFollowsAt(int64_t offset, int64_t fileSize) const {
  offset += offset & 1;
  unsigned char chunk[8];
  if (ReadAt(chunk, 8, offset) < 8) return false;
  const bool named = std::all_of(chunk, chunk + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
  return named && offset + 8 + static_cast<int64_t>(Le32(chunk + 4)) <= fileSize;
}

int64_t WavFile::DataBytesNow() {
  struct stat atPath {}, info {};
  if (::stat(path_.c_str(), &atPath) != 0 || atPath.st_dev != device_ || atPath.st_ino != inode_) {
    changed_ = "replaced";
    return -1;
  }
  if (::fstat(fd_, &info) != 0) return 0;
  std::string format(16, '\0');
  if (info.st_size < dataOffset_ + 2 * channels_ * Samples() ||
      ReadAt(format.data(), 16, formatAt_ + 8) < 16 || format != format_) {
    changed_ = info.st_size < dataOffset_ + 2 * channels_ * Samples() ? "shorter than what was read" : "rewritten";
    return -1;
  }
  const int64_t inFile = info.st_size - dataOffset_;
  const int64_t declared = DeclaredDataBytes();
  if (declared >= Samples() * 2 * channels_ && warning_.starts_with("the header says")) warning_.clear();  // caught up
  if (declared >= 0 && inFile >= declared && warning_.starts_with("truncated: the header says")) warning_.clear();  // arrived
  // The header's size holds, unless it says "unknown" or lags behind a file that grows
  // (samples, not a chunk, follow what it declares).
  if (declared < 0 || declared >= inFile || !ChunkFollowsAt(dataOffset_ + declared, info.st_size)) return inFile;
  return declared;
}

int64_t WavFile::TooLarge() {
  Fail("too large to show: the scope's view of " + std::to_string(available_) + " samples does not fit in memory");
  return 0;
}

int64_t WavFile::Refresh(int64_t maxBytes, const Take &take, const Reserve &reserve) {
  if (fd_ < 0 || !error_.empty() || !changed_.empty()) return 0;
  const int64_t dataBytes = DataBytesNow();
  if (dataBytes < 0) return 0;
  const int64_t frameBytes = 2 * channels_;
  available_ = std::max<int64_t>(0, dataBytes / frameBytes);
  const int64_t wanted = std::min(available_ - Samples(), maxBytes / frameBytes);
  try {
    if (Samples() == 0) reserve(available_);
    // The buffers stay from one call to the next: a file read in many calls would
    // otherwise fault in fresh pages for every one.
    const auto room = static_cast<std::size_t>(std::max<int64_t>(0, std::min(wanted * channels_, kPiece / 2)));
    if (piece_.size() < room) piece_.resize(room);
    int64_t done = 0;
    while (done < wanted) {
      const int64_t frames = std::min<int64_t>(wanted - done, static_cast<int64_t>(piece_.size()) / channels_);
      const int64_t got = ReadAt(piece_.data(), frames * frameBytes, dataOffset_ + Samples() * frameBytes) / frameBytes;
      if (got <= 0) break;
      codes_.resize(static_cast<std::size_t>(got));
      ToCodes(piece_.data(), channels_, codes_);
      take(codes_.data(), codes_.size());
      samples_ += got;
      done += got;
    }
    return done;
  } catch (const std::bad_alloc &) {
    return TooLarge();
  } catch (const std::length_error &) {
    return TooLarge();
  }
}

void WavFile::Fractions(int64_t first, int64_t count, float *out) const {
  count = std::max<int64_t>(count, 0);
  const int64_t lead = std::clamp<int64_t>(-first, 0, count);  // zeros before the start
  const int64_t begin = first + lead, end = std::min(first + count, Samples());
  int64_t got = 0;
  if (channels_ >= 1 && end > begin) {
    // Read in pieces that stay in the cache while they are converted.
    const int64_t pieceFrames = std::max<int64_t>(1, kFractionsPiece / channels_);
    std::vector<int16_t> raw(static_cast<std::size_t>(std::min(end - begin, pieceFrames) * channels_));
    const auto stride = static_cast<std::size_t>(channels_);
    while (begin + got < end) {
      const int64_t wanted = std::min(end - begin - got, pieceFrames);
      const int64_t read = ReadAt(raw.data(), wanted * 2 * channels_, dataOffset_ + (begin + got) * 2 * channels_) / (2 * channels_);
      const auto n = static_cast<std::size_t>(std::max<int64_t>(read, 0));
      float *to = out + lead + got;
      if (channels_ == 1) {
        for (std::size_t i = 0; i < n; ++i) to[i] = raw[i] / 32768.0f;  // vectorised
      } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = raw[i * stride] / 32768.0f;
      }
      got += static_cast<int64_t>(n);
      if (read < wanted) break;
    }
  }
  std::fill(out, out + lead, 0.0f);
  std::fill(out + lead + got, out + count, 0.0f);
}

std::vector<uint16_t> WavFile::Codes(int64_t first, int64_t count) const {
  if (channels_ < 1 || Samples() == 0) return {};
  first = std::clamp<int64_t>(first, 0, Samples());
  count = std::clamp<int64_t>(count, 0, Samples() - first);
  const std::unique_ptr<int16_t[]> raw(new int16_t[static_cast<std::size_t>(count * channels_)]);  // not cleared: read over
  const int64_t got = ReadAt(raw.get(), count * 2 * channels_, dataOffset_ + first * 2 * channels_) / (2 * channels_);
  std::vector<uint16_t> codes(static_cast<std::size_t>(got));
  ToCodes(raw.get(), channels_, codes);
  return codes;
}

} // namespace scope
