// The board's capture file, as the board writes it and the scope and other readers
// take it: a mono 16-bit PCM WAV at the output rate, one file per rate, in a series
// of files named after the first.
#ifndef CAPTURE_CAPTUREFORMAT_H
#define CAPTURE_CAPTUREFORMAT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// The code that is written as the sample 0. (The chirp's own centre, code 32767, is
// one code below it: the two zeros differ on purpose.)
inline constexpr uint16_t kZeroSampleCode = 32768;

constexpr int16_t SampleOfCode(uint16_t code) { return static_cast<int16_t>(code ^ 0x8000); }
constexpr uint16_t CodeOfSample(int16_t sample) { return static_cast<uint16_t>(static_cast<uint16_t>(sample) ^ 0x8000); }

// The header: RIFF, a 16-byte PCM format chunk, and the data chunk's head.
inline constexpr uint32_t kHeaderBytes = 44;
inline constexpr uint32_t kRiffSizeOffset = 4;
inline constexpr uint32_t kDataSizeOffset = 40;
// Sizes and the byte rate (twice the sample rate) are 32-bit fields.
inline constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);
inline constexpr double kMaxRateHz = 0x7FFFFFFF;

using Header = std::array<unsigned char, kHeaderBytes>;
// The format chunk's format tags: PCM, IEEE float, and the extensible format that names
// one of them as its sub-format.
inline constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
// How the samples are stored: the board's own 16-bit PCM, or another PCM width or IEEE
// float for spans of other captures written out; one channel, or the frames of several
// as a capture device records them.
struct Encoding {
  uint16_t tag = kPcm, bits = 16, channels = 1;
  uint32_t FrameBytes() const { return uint32_t{bits} / 8 * channels; }
};
Header MakeHeader(uint32_t rateHz, uint32_t dataBytes, Encoding encoding = {});

// The plain header with a note between the format and the data: a LIST chunk of INFO
// holding the note as its comment (ICMT); a float format's chunk with its (empty)
// extension, as readers expect. The data chunk's size field is the last four bytes.
std::vector<unsigned char> MakeHeaderWithNote(uint32_t rateHz, uint32_t dataBytes, Encoding encoding, const std::string &note);
// The note of such a header's LIST chunk (chunk: its bytes after the chunk's size), or
// empty.
std::string NoteIn(const unsigned char *chunk, std::size_t size);

// The same with room for more than 4 GiB (EBU Tech 3306): a RIFF WAV with a 28-byte
// 'JUNK' chunk before the format while the data fits a 32-bit size, and beyond it RF64,
// the chunk become 'ds64' holding the 64-bit sizes and the 32-bit ones all ones. Written
// for a length not known ahead, so that the header can say the truth at every size.
inline constexpr uint32_t kHeader64Bytes = 80;
using Header64 = std::array<unsigned char, kHeader64Bytes>;
Header64 MakeHeader64(uint32_t rateHz, uint64_t dataBytes, Encoding encoding = {});
// The same with a note between the format and the data, in a LIST chunk of room bytes
// (even) whatever the note's length, so that it can be rewritten in place as the file
// grows: the note's text starts at NoteOffset64() and ends at its first zero byte.
std::vector<unsigned char> MakeHeader64WithNote(uint32_t rateHz, uint64_t dataBytes, Encoding encoding, const std::string &note, uint32_t room);
inline constexpr uint32_t kNoteOffset64 = 72 + 20;
// The little-endian 32-bit field at a header offset.
std::array<unsigned char, 4> SizeField(uint64_t value);
// count codes as the data chunk holds them, into 2 * count bytes: the samples
// (code - 32768), little-endian whatever the machine.
void SampleBytes(const uint16_t *codes, std::size_t count, unsigned char *out);

// Reading a header, the board's or another writer's: the same chunks and fields.
// Little-endian fields.
uint16_t Le16(const unsigned char *at);
uint32_t Le32(const unsigned char *at);
uint64_t Le64(const unsigned char *at);

// What a file's first kFirstChunkAt bytes say it is: a RIFF WAV, an RF64 (the WAV of more
// than 4 GiB, its sizes in its ds64 chunk), or neither.
enum class Container { kNotWav, kRiff, kRf64 };
inline constexpr int64_t kFirstChunkAt = 12;
Container ContainerOf(const unsigned char *head);

// A chunk's head, its first kChunkHeadBytes: its id and the size of its body, after which
// (padded to an even size) the next chunk starts.
inline constexpr int64_t kChunkHeadBytes = 8;
struct ChunkHead {
  std::string_view id;  // of the four bytes read
  uint32_t size = 0;
  int64_t NextAt(int64_t at) const { return at + kChunkHeadBytes + int64_t{size} + (size & 1); }
};
ChunkHead ChunkHeadOf(const unsigned char *head);
inline constexpr std::string_view kFormatChunk = "fmt ", kDataChunk = "data", kNoteChunk = "LIST", kSizesChunk = "ds64",
                                  kReserveChunk = "JUNK";
// In the ds64 chunk's body: the data chunk's 64-bit size.
inline constexpr int64_t kDs64DataSizeAt = 8;
// 32-bit data sizes that say "unknown": all ones (or see ds64), and what sox writes into a pipe.
inline constexpr uint32_t kUnknownSize = 0xFFFFFFFFu, kSoxUnknownSize = 0x7FFFF000u;

// The format chunk's fields: the format (an extensible one's sub-format), channels, rate
// and bits per sample. body holds its first min(size, kFormatBytesRead) bytes.
inline constexpr uint32_t kFormatBytesRead = 40, kFormatBytes = 16;
struct Format {
  uint16_t tag = 0, channels = 0;
  uint32_t rateHz = 0;
  uint16_t bits = 0;
};
Format FormatOf(const unsigned char *body, uint32_t size);

// The note that says what the samples' full scale stands for: the volts at its ends.
std::string RangeNote(double low, double high);
std::optional<std::array<double, 2>> RangeOfNote(const std::string &note);

// The n-th file (n >= 2) of a capture whose first file is first: NAME.n.wav beside it,
// NAME being the last component of first without its ".wav". The first file is first
// itself (n = 1).
std::string SeriesPath(const std::string &first, int n);

struct SeriesMember {
  std::string first;
  int number = 1;
  bool operator==(const SeriesMember &) const = default;
};
// Every way path can be a file of some series, those with a number of 2 or more
// first, and last {path, 1}: "run.2.wav" is the second file of "run.wav" or of "run",
// or the first of its own.
std::vector<SeriesMember> SeriesMembersOf(const std::string &path);

// Whether two paths name one file: the same device and inode, or, while neither exists,
// the same name in the same folder.
bool SameFile(const std::string &a, const std::string &b);

} // namespace capture

#endif
