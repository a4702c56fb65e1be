#include "SampleFile.h"

#include <immintrin.h>

#include <CaptureFormat.h>
#include <InstructionSets.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

namespace scope {

// Named, not anonymous: the member templates below use these.
namespace decoding {

template <typename T> T Load(const unsigned char *at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Where the channel's samples are in the frames read, and how they are held.
struct Layout {
  int64_t frameBytes;
  int offset, container, shift;
};

// Float samples that a decoding found beyond full scale, beyond any converter's range
// (read as 0), or not numbers (read as 0).
struct Oddities {
  int64_t overs = 0, far = 0, nonFinite = 0;
  void Add(const Oddities &o) {
    overs += o.overs;
    far += o.far;
    nonFinite += o.nonFinite;
  }
};

// Beyond this, 120 dB over full scale, a float sample is no converter's: read as 0, so
// that its square and a spectrum's sums of such stay finite, in float too.
constexpr double kFarthest = 1 << 20;

// Floats told apart by their bits, which vectorises: the exponent all ones is not
// finite, the magnitude's bits above those of 1.0 beyond full scale, above those of
// kFarthest beyond any converter's range.
template <typename T>
[[gnu::always_inline]] inline void DecodeFloats(const unsigned char *__restrict at, std::size_t count, std::size_t step, T *__restrict out,
                                                Oddities &seen) {
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  constexpr Bits kExponent = sizeof(T) == 4 ? 0x7F800000u : 0x7FF0000000000000u;
  constexpr Bits kMagnitude = sizeof(T) == 4 ? 0x7FFFFFFFu : 0x7FFFFFFFFFFFFFFFu;
  constexpr Bits kOne = std::bit_cast<Bits>(T{1});
  constexpr Bits kFar = std::bit_cast<Bits>(static_cast<T>(kFarthest));
  Bits overs = 0, far = 0, nonFinite = 0;  // of a piece: they fit
  for (std::size_t i = 0; i < count; ++i) {
    const Bits bits = Load<Bits>(at + i * step);
    const Bits magnitude = bits & kMagnitude;
    const Bits notFinite = magnitude >= kExponent ? 1 : 0;
    const Bits beyond = (magnitude > kFar ? 1 : 0) & (notFinite ^ 1);
    const Bits dropped = notFinite | beyond;
    nonFinite += notFinite;
    far += beyond;
    overs += (magnitude > kOne ? 1 : 0) & (dropped ^ 1);
    out[i] = std::bit_cast<T>(bits & (dropped - 1));  // all ones where kept, else 0
  }
  seen.overs += static_cast<int64_t>(overs);
  seen.far += static_cast<int64_t>(far);
  seen.nonFinite += static_cast<int64_t>(nonFinite);
}

// One channel of floats, built for the widest vectors the processor has.
template <typename T> void OneChannelBaseline(const unsigned char *at, std::size_t count, T *out, Oddities &seen) {
  DecodeFloats<T>(at, count, sizeof(T), out, seen);
}
template <typename T> [[gnu::target("avx2")]] void OneChannelAvx2(const unsigned char *at, std::size_t count, T *out, Oddities &seen) {
  DecodeFloats<T>(at, count, sizeof(T), out, seen);
}
template <typename T>
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] void OneChannelAvx512(const unsigned char *at, std::size_t count, T *out, Oddities &seen) {
  DecodeFloats<T>(at, count, sizeof(T), out, seen);
}
template <typename T> void DecodeOneChannel(const unsigned char *at, std::size_t count, T *out, Oddities &seen) {
  static const auto chosen = vectors::Choose(OneChannelAvx512<T>, OneChannelAvx2<T>, OneChannelBaseline<T>);
  chosen(at, count, out, seen);
}

// One channel of 16-bit samples as codes, in the widest vectors: more of the file's cache
// lines are asked for at once, which is what reading them from memory waits on.
[[gnu::always_inline]] inline void Flip16(const unsigned char *__restrict at, std::size_t count, uint16_t *__restrict out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Load<uint16_t>(at + 2 * i) ^ 0x8000u;  // vectorised
}
void Flip16Baseline(const unsigned char *at, std::size_t count, uint16_t *out) { Flip16(at, count, out); }
[[gnu::target("avx2")]] void Flip16Avx2(const unsigned char *at, std::size_t count, uint16_t *out) { Flip16(at, count, out); }
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] void Flip16Avx512(const unsigned char *at, std::size_t count, uint16_t *out) {
  Flip16(at, count, out);
}
void Decode16(const unsigned char *at, std::size_t count, uint16_t *out) {
  static const auto chosen = vectors::Choose(Flip16Avx512, Flip16Avx2, Flip16Baseline);
  chosen(at, count, out);
}

// One channel of 24-bit samples as codes: eight a step with AVX2, each 128-bit half
// spreading the three bytes of four samples into four 32-bit lanes; reads up to 16
// bytes past the last sample, which the raw buffer has to spare.
[[gnu::always_inline]] inline uint32_t Code24(const unsigned char *at) { return (Load<uint32_t>(at) & 0xFFFFFFu) ^ 0x800000u; }

void Decode24Baseline(const unsigned char *at, std::size_t count, uint32_t *out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Code24(at + 3 * i);
}

[[gnu::target("avx2")]] void Decode24Avx2(const unsigned char *at, std::size_t count, uint32_t *out) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i flip = _mm256_set1_epi32(0x800000);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i low, high;
    std::memcpy(&low, at + 3 * i, sizeof low);
    std::memcpy(&high, at + 3 * i + 12, sizeof high);
    const __m256i codes = _mm256_xor_si256(_mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread), flip);
    std::memcpy(out + i, &codes, sizeof codes);
  }
  for (; i < count; ++i) out[i] = Code24(at + 3 * i);
}

void Decode24(const unsigned char *at, std::size_t count, uint32_t *out) {
  static const auto chosen = vectors::Choose(Decode24Avx2, Decode24Avx2, Decode24Baseline);
  chosen(at, count, out);
}

// The channel's samples of count frames as values of T (see SampleFormat): integers as
// codes, floats as they are, those not finite as 0.
template <typename T> void Decode(const unsigned char *raw, std::size_t count, const Layout &l, T *out, Oddities &seen) {
  const unsigned char *at = raw + l.offset;
  const auto stride = static_cast<std::size_t>(l.frameBytes);
  if constexpr (std::is_same_v<T, int16_t>) {  // the samples as stored, signed
    for (std::size_t i = 0; i < count; ++i) out[i] = Load<int16_t>(at + i * stride);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    if (stride == 2) {
      Decode16(at, count, out);
    } else {
      for (std::size_t i = 0; i < count; ++i) out[i] = Load<uint16_t>(at + i * stride) ^ 0x8000u;
    }
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    if (l.container == 3 && stride == 3) {
      Decode24(at, count, out);
    } else if (l.container == 3) {
      // Four bytes at a time, the fourth dropped: the raw buffer has bytes to spare.
      for (std::size_t i = 0; i < count; ++i) out[i] = (Load<uint32_t>(at + i * stride) & 0xFFFFFFu) ^ 0x800000u;
    } else {
      for (std::size_t i = 0; i < count; ++i) out[i] = (Load<uint32_t>(at + i * stride) ^ 0x80000000u) >> l.shift;
    }
  } else if (stride == sizeof(T)) {
    DecodeOneChannel(at, count, out, seen);  // vectorised
  } else {
    DecodeFloats<T>(at, count, stride, out, seen);
  }
}

// Values as fractions of full scale, (value - zero) times scale in Exact, built for the
// widest vectors the processor has: a spectrogram's column converts many.
template <typename Exact, typename Value, typename Out>
[[gnu::always_inline]] inline void ToFractions(const Value *__restrict values, std::size_t n, Exact zero, Exact scale, Out *__restrict out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Out>((static_cast<Exact>(values[i]) - zero) * scale);  // vectorised
}
template <typename Exact, typename Value, typename Out>
void FractionsBaseline(const Value *values, std::size_t n, Exact zero, Exact scale, Out *out) {
  ToFractions(values, n, zero, scale, out);
}
template <typename Exact, typename Value, typename Out>
[[gnu::target("avx2")]] void FractionsAvx2(const Value *values, std::size_t n, Exact zero, Exact scale, Out *out) {
  ToFractions(values, n, zero, scale, out);
}
template <typename Exact, typename Value, typename Out>
[[gnu::target("avx512f,avx512bw,avx512dq,prefer-vector-width=512")]] void FractionsAvx512(const Value *values, std::size_t n, Exact zero, Exact scale,
                                                                                     Out *out) {
  ToFractions(values, n, zero, scale, out);
}
template <typename Exact, typename Value, typename Out> void Fractions(const Value *values, std::size_t n, Exact zero, Exact scale, Out *out) {
  static const auto chosen = vectors::Choose(FractionsAvx512<Exact, Value, Out>, FractionsAvx2<Exact, Value, Out>, FractionsBaseline<Exact, Value, Out>);
  chosen(values, n, zero, scale, out);
}

} // namespace decoding

using decoding::Decode;
using decoding::Layout;
using decoding::Oddities;

namespace {

constexpr int64_t kPiece = int64_t{1} << 18;  // bytes read at a time: they stay in the cache to be decoded
constexpr int64_t kValuesPiece = 32768;       // samples read at a time into values or fractions
constexpr int64_t kKeptBytes = int64_t{1} << 20;  // the most a thread keeps of read pieces' buffers
constexpr int64_t kShared = int64_t{4} << 20;  // bytes from which a read is shared by two threads

// Calls use with a value of the type the format's values are stored in.
template <typename Use> void WithStorage(const SampleFormat &format, Use use) {
  if (format.floating && format.bits == 64) use(double{});
  else if (format.floating) use(float{});
  else if (format.bits > 16) use(uint32_t{});
  else use(uint16_t{});
}

// The same with the type that take is handed (see Take): 16-bit samples as stored.
template <typename Use> void WithTaken(const SampleFormat &format, Use use) {
  if (!format.floating && format.bits == 16) use(int16_t{});
  else WithStorage(format, use);
}

std::string Count(int64_t n, const char *what) { return std::to_string(n) + (n == 1 ? " sample " : " samples ") + what; }

} // namespace

SampleFile::~SampleFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool SampleFile::Fail(const std::string &why) {
  error_ = path_ + ": " + why;
  return false;
}

int64_t SampleFile::ReadAt(void *into, int64_t bytes, int64_t offset) const {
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

bool SampleFile::Open(const std::string &path, int channel) {
  path_ = path;
  channel_ = channel;
  // Without blocking: a FIFO or a device at the path would otherwise hold the open.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return Fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return Fail("not a regular file");
  if (info.st_size == 0) return Fail("an empty file (0 bytes): no header, no samples");
  device_ = info.st_dev;
  inode_ = info.st_ino;
  const bool opened = ReadHeader() && CheckChannel();
  ComposeWarning();
  return opened;
}

bool SampleFile::CheckChannel() {
  if (channel_ >= 0 && channel_ < channels_) return true;
  return Fail("no channel " + std::to_string(channel_ + 1) + ": the file has " + std::to_string(channels_));
}

bool SampleFile::OpenSoundFile(const std::string &whyNotWav) {
  std::string why;
  sound_ = SoundFile::Open(fd_, why);
  if (!sound_) return Fail(whyNotWav + ", nor a sound file libsndfile reads (" + why + ")");
  rate_ = sound_->Rate();
  channels_ = sound_->Channels();
  format_ = sound_->Format();
  container_ = sound_->ContainerBytes();
  shift_ = sound_->Shift();
  if (channels_ < 1 || rate_ < 1) return Fail("no channels, or a rate of 0");
  return true;
}

bool SampleFile::ReadHeader() {
  unsigned char head[capture::kFirstChunkAt];
  if (ReadAt(head, capture::kFirstChunkAt, 0) < capture::kFirstChunkAt) return OpenSoundFile("too short to be a WAV file");
  const capture::Container container = capture::ContainerOf(head);
  if (container == capture::Container::kNotWav) return OpenSoundFile("not a WAV file");
  rf64_ = container == capture::Container::kRf64;
  for (int64_t at = capture::kFirstChunkAt;;) {
    unsigned char bytes[capture::kChunkHeadBytes];
    if (ReadAt(bytes, capture::kChunkHeadBytes, at) < capture::kChunkHeadBytes)
      return Fail(formatChunk_.empty() ? "truncated: no format chunk" : "truncated: no data chunk");
    const capture::ChunkHead chunk = capture::ChunkHeadOf(bytes);
    const int64_t body = at + capture::kChunkHeadBytes;
    if (chunk.id == capture::kSizesChunk) {
      ds64At_ = body + capture::kDs64DataSizeAt;
    } else if (chunk.id == capture::kFormatChunk) {
      const bool read = ReadFormat(at, chunk.size);
      if (!read || sound_) return read;  // libsndfile reads it, or nothing does
    } else if (chunk.id == capture::kNoteChunk) {
      ReadNote(body, chunk.size);
    } else if (chunk.id == capture::kDataChunk) {
      if (formatChunk_.empty()) return Fail("the data comes before the format");
      dataOffset_ = body;
      WarnOfASizeThatDisagrees();
      return true;
    }
    at = chunk.NextAt(at);
  }
}

void SampleFile::ReadNote(int64_t at, uint32_t size) {
  constexpr uint32_t kMostRead = 4096;  // a note, not a whole catalogue
  std::vector<unsigned char> list(std::min(size, kMostRead));
  list.resize(static_cast<std::size_t>(std::max<int64_t>(0, ReadAt(list.data(), static_cast<int64_t>(list.size()), at))));
  if (const auto range = capture::RangeOfNote(capture::NoteIn(list.data(), list.size()))) volts_ = range;
  format_.volts = volts_;  // the format chunk may have come first
}

bool SampleFile::ReadFormat(int64_t at, uint32_t size) {
  unsigned char format[capture::kFormatBytesRead] = {};
  if (size < capture::kFormatBytes ||
      ReadAt(format, std::min(size, capture::kFormatBytesRead), at + capture::kChunkHeadBytes) < capture::kFormatBytes)
    return Fail("truncated format chunk");
  const capture::Format fields = capture::FormatOf(format, size);
  const uint16_t tag = fields.tag;
  channels_ = fields.channels;
  rate_ = static_cast<int>(std::min<uint32_t>(fields.rateHz, 0x7FFFFFFF));
  const int bits = fields.bits;
  const bool integer = tag == capture::kPcm && (bits == 16 || bits == 24 || bits == 32);
  const bool floating = tag == capture::kFloat && (bits == 32 || bits == 64);
  // What this reader does not follow, libsndfile may still read whole (8-bit, A-law, ADPCM...).
  if (!integer && !floating)
    return OpenSoundFile("format " + std::to_string(tag) + " with " + std::to_string(bits) + "-bit samples is not followed");
  if (channels_ < 1 || rate_ < 1) return Fail("no channels, or a rate of 0");
  format_ = {floating, bits, volts_};
  container_ = bits / 8;
  formatAt_ = at;
  formatChunk_.assign(reinterpret_cast<const char *>(format), capture::kFormatBytes);
  return true;
}

void SampleFile::WarnOfASizeThatDisagrees() {
  struct stat info {};
  ::fstat(fd_, &info);
  const int64_t inFile = std::max<int64_t>(0, info.st_size - dataOffset_) / FrameBytes();
  const int64_t declared = DeclaredDataBytes();
  if (declared < 0) return;  // "unknown": the file says how much
  const std::string said = "the header says " + std::to_string(declared / FrameBytes()) + " samples, the file holds " + std::to_string(inFile);
  if (declared / FrameBytes() > inFile)
    sizeWarning_ = "truncated: " + said;
  else if (declared / FrameBytes() < inFile && !ChunkFollowsAt(dataOffset_ + declared, info.st_size))
    sizeWarning_ = said + ": showing them all";
}

void SampleFile::ComposeWarning() {
  warning_ = sizeWarning_;
  const auto add = [&](const std::string &said) { warning_ += (warning_.empty() ? "" : "; ") + said; };
  if (overs_ > 0) add(Count(overs_, "beyond full scale"));
  if (far_ > 0) add(Count(far_, "beyond any converter's range (over 2^20 times full scale), read as 0"));
  if (nonFinite_ > 0) add(Count(nonFinite_, "not a number or infinite, read as 0"));
}

int64_t SampleFile::DeclaredDataBytes() const {
  unsigned char size[8];
  if (rf64_) {
    if (ds64At_ < 0 || ReadAt(size, 8, ds64At_) < 8) return -1;
    const uint64_t bytes = capture::Le64(size);
    return bytes == 0 || bytes > (uint64_t{1} << 62) ? -1 : static_cast<int64_t>(bytes);
  }
  if (ReadAt(size, 4, dataOffset_ - 4) < 4) return -1;
  const uint32_t bytes = capture::Le32(size);
  return bytes == capture::kUnknownSize || bytes == capture::kSoxUnknownSize ? -1 : int64_t{bytes};
}

bool SampleFile::ChunkFollowsAt(int64_t offset, int64_t fileSize) const {
  offset += offset & 1;
  unsigned char head[capture::kChunkHeadBytes];
  if (ReadAt(head, capture::kChunkHeadBytes, offset) < capture::kChunkHeadBytes) return false;
  const capture::ChunkHead chunk = capture::ChunkHeadOf(head);
  const bool named = std::all_of(chunk.id.begin(), chunk.id.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  return named && offset + capture::kChunkHeadBytes + int64_t{chunk.size} <= fileSize;
}

int64_t SampleFile::DataBytesNow() {
  if (sound_) return sound_->Frames() * FrameBytes();
  struct stat atPath {}, info {};
  if (::stat(path_.c_str(), &atPath) != 0 || atPath.st_dev != device_ || atPath.st_ino != inode_) {
    changed_ = "replaced";
    return -1;
  }
  if (::fstat(fd_, &info) != 0) return 0;
  std::string format(16, '\0');
  const int64_t readBytes = Samples() > 0 ? FrameBytes() * (origin_ + Samples()) : 0;  // the file must still hold
  if (info.st_size < dataOffset_ + readBytes || ReadAt(format.data(), 16, formatAt_ + 8) < 16 || format != formatChunk_) {
    changed_ = info.st_size < dataOffset_ + readBytes ? "shorter than what was read" : "rewritten";
    return -1;
  }
  const int64_t inFile = info.st_size - dataOffset_;
  const int64_t declared = DeclaredDataBytes();
  if (declared >= readBytes && sizeWarning_.starts_with("the header says")) sizeWarning_.clear();  // caught up
  if (declared >= 0 && inFile >= declared && sizeWarning_.starts_with("truncated: the header says")) sizeWarning_.clear();  // arrived
  // The header's size holds, unless it says "unknown" or lags behind a file that grows
  // (samples, not a chunk, follow what it declares).
  if (declared < 0 || declared >= inFile || !ChunkFollowsAt(dataOffset_ + declared, info.st_size)) return inFile;
  return declared;
}

int64_t SampleFile::TooLarge() {
  Fail("too large to show: the scope's view of " + std::to_string(available_) + " samples does not fit in memory");
  return 0;
}

int64_t SampleFile::ReadFrames(int64_t first, int64_t count, std::vector<unsigned char> &raw) const {
  const auto bytes = static_cast<std::size_t>(count * FrameBytes()) + 16;  // bytes to spare for Decode
  if (raw.size() < bytes) raw.resize(bytes);
  if (sound_) return sound_->Read(origin_ + first, count, raw.data());
  return ReadAt(raw.data(), count * FrameBytes(), dataOffset_ + (origin_ + first) * FrameBytes()) / FrameBytes();
}

int64_t SampleFile::ReadCopied(int64_t first, int64_t end, const Take &take, Oddities &seen) const {
  const Layout layout{FrameBytes(), channel_ * container_, container_, shift_};
  const int64_t pieceFrames = std::max<int64_t>(1, kPiece / FrameBytes());
  std::vector<unsigned char> raw;
  int64_t done = 0;
  WithTaken(format_, [&]<typename T>(T) {
    std::vector<T> values(kValuesPiece);
    // One channel of 16-bit samples is handed as it was read.
    const bool asRead = std::is_same_v<T, int16_t> && layout.frameBytes == 2;
    while (first + done < end) {
      const int64_t got = ReadFrames(first + done, std::min(end - first - done, pieceFrames), raw);
      if (got <= 0) break;
      // Decoded and handed on a cache's worth at a time, read again while it is there.
      for (int64_t from = 0; from < got; from += kValuesPiece) {
        const auto n = static_cast<std::size_t>(std::min(kValuesPiece, got - from));
        const unsigned char *frames = raw.data() + from * FrameBytes();
        if (!asRead) Decode(frames, n, layout, values.data(), seen);
        take(first + done + from, asRead ? static_cast<const void *>(frames) : values.data(), n);
      }
      done += got;
    }
  });
  return done;
}

int64_t SampleFile::ReadShared(int64_t first, int64_t end, const Take &take, Oddities &seen) const {
  const int64_t middle = (first + (end - first) / 2) / kGrain * kGrain;
  // libsndfile reads from one thread.
  if (sound_ || (end - first) * FrameBytes() < kShared || middle <= first) return ReadCopied(first, end, take, seen);
  Oddities theirs;
  int64_t theirsDone = 0;
  std::thread other;
  try {
    other = std::thread([&] {
      try {
        theirsDone = ReadCopied(middle, end, take, theirs);
      } catch (const std::bad_alloc &) {
      }
    });
  } catch (const std::system_error &) {
    return ReadCopied(first, end, take, seen);
  }
  const int64_t done = ReadCopied(first, middle, take, seen);
  other.join();
  if (first + done < middle) return done;  // the file got shorter: what follows is not there
  seen.Add(theirs);
  return done + theirsDone;
}

int64_t SampleFile::Refresh(int64_t maxBytes, const Take &take, const Reserve &reserve) {
  if (fd_ < 0 || !error_.empty() || !changed_.empty()) return 0;
  const int64_t dataBytes = DataBytesNow();
  if (dataBytes < 0) return 0;
  whole_ = dataBytes / FrameBytes();
  available_ = std::clamp<int64_t>(whole_ - origin_, 0, limit_);
  const int64_t wanted = std::min(available_ - Samples(), maxBytes / FrameBytes());
  int64_t done = 0;
  try {
    reserve(Samples() + wanted);
    Oddities seen;
    done = ReadShared(Samples(), Samples() + wanted, take, seen);
    samples_ += done;
    overs_ += seen.overs;
    far_ += seen.far;
    nonFinite_ += seen.nonFinite;
  } catch (const std::bad_alloc &) {
    return TooLarge();
  } catch (const std::length_error &) {
    return TooLarge();
  }
  // Less than the size said was there: the file got shorter while it was read.
  if (done < wanted && !sound_) changed_ = "shorter than what was read";
  ComposeWarning();
  return done;
}

template <bool Signed16, typename Use> void SampleFile::EachPiece(int64_t first, int64_t end, int64_t pieceFrames, Use use) const {
  const Layout layout{FrameBytes(), channel_ * container_, container_, shift_};
  Oddities seen;  // counted once, by Refresh
  const auto each = [&]<typename T>(T) {
    // Kept from call to call where they are small: a spectrogram reads a column at a
    // time, and buffers made anew each time would each cost the kernel's zeroing of their
    // pages.
    thread_local std::vector<unsigned char> keptRaw;
    thread_local std::vector<T> keptValues;
    std::vector<unsigned char> ownRaw;
    std::vector<T> ownValues;
    const bool kept = pieceFrames * FrameBytes() <= kKeptBytes;
    std::vector<unsigned char> &raw = kept ? keptRaw : ownRaw;
    std::vector<T> &values = kept ? keptValues : ownValues;
    // One channel of 16-bit samples is handed as it was read, with no pass to decode it.
    const bool asRead = std::is_same_v<T, int16_t> && layout.frameBytes == 2;
    for (int64_t at = first; at < end;) {
      const int64_t got = ReadFrames(at, std::min(end - at, pieceFrames), raw);
      if (got <= 0) break;
      const T *taken = reinterpret_cast<const T *>(raw.data());
      if (!asRead) {
        if (values.size() < static_cast<std::size_t>(got)) values.resize(static_cast<std::size_t>(got));
        Decode(raw.data(), static_cast<std::size_t>(got), layout, values.data(), seen);
        taken = values.data();
      }
      use(at - first, taken, static_cast<std::size_t>(got));
      at += got;
    }
  };
  if constexpr (Signed16) WithTaken(format_, each);
  else WithStorage(format_, each);
}

template <typename Out> void SampleFile::FractionsAs(int64_t first, int64_t count, Out *out) const {
  count = std::max<int64_t>(count, 0);
  const int64_t lead = std::clamp<int64_t>(-first, 0, count);  // zeros before the start
  const int64_t begin = first + lead, end = std::min(first + count, Samples());
  int64_t got = 0;
  if (channels_ >= 1 && end > begin) {
    // In pieces that stay in the cache while they are converted.
    const double zero = format_.Zero(), scale = 1 / format_.FullScale();
    EachPiece<true>(begin, end, kValuesPiece, [&](int64_t at, const auto *values, std::size_t n) {
      // In float where that is exact (16-bit samples, floats): twice the values a step.
      // 16-bit samples come signed, as stored: their code less zero.
      using Value = std::remove_cvref_t<decltype(*values)>;
      using Exact = std::conditional_t<std::is_same_v<Out, float> && (sizeof(Value) <= 2 || std::is_same_v<Value, float>), float, double>;
      const auto z = static_cast<Exact>(std::is_same_v<Value, int16_t> ? 0.0 : zero), k = static_cast<Exact>(scale);
      decoding::Fractions(values, n, z, k, out + lead + at);
      got = at + static_cast<int64_t>(n);
    });
  }
  std::fill(out, out + lead, Out{0});
  std::fill(out + lead + got, out + count, Out{0});
}

template void SampleFile::FractionsAs(int64_t, int64_t, float *) const;
template void SampleFile::FractionsAs(int64_t, int64_t, double *) const;

std::vector<double> SampleFile::Values(int64_t first, int64_t count) const {
  if (channels_ < 1 || Samples() == 0) return {};
  first = std::clamp<int64_t>(first, 0, Samples());
  count = std::clamp<int64_t>(count, 0, Samples() - first);
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(count));
  EachPiece<false>(first, first + count, kValuesPiece, [&](int64_t, const auto *values, std::size_t n) { out.insert(out.end(), values, values + n); });
  return out;
}

} // namespace scope
