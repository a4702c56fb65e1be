#include "CaptureFormat.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace capture {

namespace {

void Put32(unsigned char *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put64(unsigned char *at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put16(unsigned char *at, uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

constexpr std::string_view kWav = ".wav";

// The format chunk's fields, from the start of its body.
constexpr int kTagAt = 0, kChannelsAt = 2, kRateAt = 4, kByteRateAt = 8, kFrameBytesAt = 12, kBitsAt = 14;
constexpr int kSubFormatAt = 24;  // an extensible format's
constexpr uint32_t kFormatAt = 12;  // in the plain header

constexpr std::string_view kRiff = "RIFF", kRf64 = "RF64", kWave = "WAVE";
constexpr uint32_t kDs64Bytes = 28;  // the ds64 chunk's body, without a table of other chunks' sizes

void PutId(unsigned char *at, std::string_view id) { std::memcpy(at, id.data(), 4); }
bool IsId(const unsigned char *at, std::string_view id) { return std::memcmp(at, id.data(), 4) == 0; }

std::size_t NameStart(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::optional<std::pair<dev_t, ino_t>> Identity(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

} // namespace

void SampleBytes(const uint16_t *codes, std::size_t count, unsigned char *out) {
  for (std::size_t i = 0; i < count; ++i) Put16(out + 2 * i, static_cast<uint16_t>(SampleOfCode(codes[i])));
}

Header MakeHeader(uint32_t rateHz, uint32_t dataBytes, Encoding encoding) {
  Header header{};
  PutId(&header[0], kRiff);
  PutId(&header[8], kWave);
  Put32(&header[kRiffSizeOffset], dataBytes + kHeaderBytes - 8);
  PutId(&header[kFormatAt], kFormatChunk);
  Put32(&header[kFormatAt + 4], kFormatBytes);
  unsigned char *format = &header[kFormatAt + kChunkHeadBytes];
  Put16(format + kTagAt, encoding.tag);
  Put16(format + kChannelsAt, encoding.channels);
  Put32(format + kRateAt, rateHz);
  Put32(format + kByteRateAt, rateHz * encoding.FrameBytes());
  Put16(format + kFrameBytesAt, static_cast<uint16_t>(encoding.FrameBytes()));
  Put16(format + kBitsAt, encoding.bits);
  PutId(&header[kDataSizeOffset - 4], kDataChunk);
  Put32(&header[kDataSizeOffset], dataBytes);
  return header;
}

namespace {

// A LIST chunk of INFO holding note as its comment (ICMT), in room bytes (even) or, for
// none, in what the note takes; the note's text starts 20 bytes in.
std::vector<unsigned char> NoteChunk(const std::string &note, uint32_t room) {
  std::string text = room > 0 ? note.substr(0, room - 1) : note;
  text.resize(std::max<std::size_t>(room, text.size() + 1 + (text.size() + 1) % 2), '\0');  // chunks are of even size
  const auto comment = static_cast<uint32_t>(text.size());
  const uint32_t list = 4 + 8 + comment;
  std::vector<unsigned char> chunk(8 + list);
  PutId(&chunk[0], kNoteChunk);
  Put32(&chunk[4], list);
  std::memcpy(&chunk[8], "INFOICMT", 8);
  Put32(&chunk[16], comment);
  std::memcpy(&chunk[20], text.data(), text.size());
  return chunk;
}

} // namespace

std::vector<unsigned char> MakeHeaderWithNote(uint32_t rateHz, uint32_t dataBytes, Encoding encoding, const std::string &note) {
  const Header plain = MakeHeader(rateHz, dataBytes, encoding);
  std::vector<unsigned char> header(plain.begin(), plain.begin() + 36);  // RIFF and the format
  if (encoding.tag != kPcm) {
    // A format other than PCM says the size of its extension, none.
    Put32(&header[kFormatAt + 4], kFormatBytes + 2);
    header.insert(header.end(), {0, 0});
  }
  const std::vector<unsigned char> chunk = NoteChunk(note, 0);
  header.insert(header.end(), chunk.begin(), chunk.end());
  header.insert(header.end(), plain.begin() + 36, plain.end());  // the data chunk's head
  Put32(&header[kRiffSizeOffset], static_cast<uint32_t>(header.size() - 8 + dataBytes));
  return header;
}

std::string NoteIn(const unsigned char *chunk, std::size_t size) {
  if (size < 12 || std::memcmp(chunk, "INFO", 4) != 0) return {};
  for (std::size_t at = 4; at + 8 <= size;) {
    const uint32_t length = Le32(chunk + at + 4);
    if (length > size - at - 8) return {};
    if (std::memcmp(chunk + at, "ICMT", 4) == 0) {
      const auto *text = reinterpret_cast<const char *>(chunk + at + 8);
      return std::string(text, strnlen(text, length));
    }
    at += 8 + length + (length & 1);
  }
  return {};
}

namespace {

// The header of 64-bit sizes, for otherBytes of chunks between the format and the data.
Header64 Header64Of(uint32_t rateHz, uint64_t dataBytes, uint64_t otherBytes, Encoding encoding) {
  const uint64_t riffBytes = dataBytes + otherBytes + kHeader64Bytes - 8;
  const bool rf64 = riffBytes > 0xFFFFFFFFull;
  Header64 header{};
  PutId(&header[0], rf64 ? kRf64 : kRiff);
  Put32(&header[kRiffSizeOffset], rf64 ? kUnknownSize : static_cast<uint32_t>(riffBytes));
  PutId(&header[8], kWave);
  PutId(&header[kFirstChunkAt], rf64 ? kSizesChunk : kReserveChunk);
  Put32(&header[kFirstChunkAt + 4], kDs64Bytes);
  if (rf64) {
    unsigned char *sizes = &header[kFirstChunkAt + kChunkHeadBytes];
    Put64(sizes, riffBytes);
    Put64(sizes + kDs64DataSizeAt, dataBytes);
    Put64(sizes + 16, dataBytes / encoding.FrameBytes());  // frames; the table of other chunks' sizes (24) stays empty
  }
  // The format and the data chunk's head, as in the plain header.
  const Header plain = MakeHeader(rateHz, rf64 ? kUnknownSize : static_cast<uint32_t>(dataBytes), encoding);
  std::memcpy(&header[kFirstChunkAt + kChunkHeadBytes + kDs64Bytes], &plain[kFormatAt], kHeaderBytes - kFormatAt);
  return header;
}

} // namespace

Header64 MakeHeader64(uint32_t rateHz, uint64_t dataBytes, Encoding encoding) { return Header64Of(rateHz, dataBytes, 0, encoding); }

std::vector<unsigned char> MakeHeader64WithNote(uint32_t rateHz, uint64_t dataBytes, Encoding encoding, const std::string &note, uint32_t room) {
  const std::vector<unsigned char> chunk = NoteChunk(note, room);
  const Header64 plain = Header64Of(rateHz, dataBytes, chunk.size(), encoding);
  std::vector<unsigned char> header(plain.begin(), plain.begin() + 72);  // RIFF, ds64 or JUNK, and the format
  header.insert(header.end(), chunk.begin(), chunk.end());
  header.insert(header.end(), plain.begin() + 72, plain.end());  // the data chunk's head
  return header;
}

uint16_t Le16(const unsigned char *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

uint32_t Le32(const unsigned char *at) { return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24; }

uint64_t Le64(const unsigned char *at) { return Le32(at) | static_cast<uint64_t>(Le32(at + 4)) << 32; }

Container ContainerOf(const unsigned char *head) {
  if (!IsId(head + 8, kWave)) return Container::kNotWav;
  if (IsId(head, kRiff)) return Container::kRiff;
  return IsId(head, kRf64) ? Container::kRf64 : Container::kNotWav;
}

ChunkHead ChunkHeadOf(const unsigned char *head) { return {std::string_view(reinterpret_cast<const char *>(head), 4), Le32(head + 4)}; }

Format FormatOf(const unsigned char *body, uint32_t size) {
  Format format{Le16(body + kTagAt), Le16(body + kChannelsAt), Le32(body + kRateAt), Le16(body + kBitsAt)};
  if (format.tag == kExtensible && size >= kFormatBytesRead) format.tag = Le16(body + kSubFormatAt);  // the sub-format says
  return format;
}

std::string RangeNote(double low, double high) {
  char note[64];
  std::snprintf(note, sizeof note, "frelisk range %.9g %.9g V", low, high);
  return note;
}

std::optional<std::array<double, 2>> RangeOfNote(const std::string &note) {
  double low = 0, high = 0;
  char unit = 0;
  if (std::sscanf(note.c_str(), "frelisk range %lf %lf %c", &low, &high, &unit) == 3 && unit == 'V' && high > low)
    return std::array{low, high};
  return std::nullopt;
}

std::array<unsigned char, 4> SizeField(uint64_t value) {
  std::array<unsigned char, 4> field{};
  Put32(field.data(), static_cast<uint32_t>(value));
  return field;
}

std::string SeriesPath(const std::string &first, int n) {
  if (n <= 1) return first;
  std::string stem = first;
  if (stem.size() >= NameStart(first) + kWav.size() && stem.ends_with(kWav)) stem.resize(stem.size() - kWav.size());
  return stem + "." + std::to_string(n) + ".wav";
}

std::vector<SeriesMember> SeriesMembersOf(const std::string &path) {
  std::vector<SeriesMember> members;
  // NAME.n.wav: n is written without leading zeros, and is at least 2.
  if (path.ends_with(kWav)) {
    const std::size_t numberEnd = path.size() - kWav.size();
    std::size_t numberStart = numberEnd;
    while (numberStart > NameStart(path) && path[numberStart - 1] >= '0' && path[numberStart - 1] <= '9') --numberStart;
    int n = 0;
    const auto [end, error] = std::from_chars(path.data() + numberStart, path.data() + numberEnd, n);
    if (numberStart > NameStart(path) && path[numberStart - 1] == '.' && error == std::errc() && n >= 2) {
      const std::string stem = path.substr(0, numberStart - 1);
      for (const std::string &first : {stem + ".wav", stem})
        if (first.size() > NameStart(first) && SeriesPath(first, n) == path) members.push_back({first, n});
    }
  }
  members.push_back({path, 1});
  return members;
}

bool SameFile(const std::string &a, const std::string &b) {
  const auto fileA = Identity(a), fileB = Identity(b);
  if (fileA || fileB) return fileA == fileB;
  const std::size_t nameA = NameStart(a), nameB = NameStart(b);
  if (a.compare(nameA, std::string::npos, b, nameB) != 0) return false;
  const std::string folderA = nameA ? a.substr(0, nameA) : "./", folderB = nameB ? b.substr(0, nameB) : "./";
  const auto inA = Identity(folderA), inB = Identity(folderB);
  return inA ? inA == inB : folderA == folderB;
}

} // namespace capture
