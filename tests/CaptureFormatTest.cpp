// Every header the capture module writes, read back by its own reader: the container,
// each chunk in turn, the format, the sizes (ds64's past 4 GiB) and the range note.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CaptureFormat.h"

namespace {

using namespace capture;

// What a walk through a header's chunks finds.
struct Read {
  Container container = Container::kNotWav;
  std::vector<std::string> chunks;
  Format format;
  std::optional<uint64_t> dataBytes;  // the data chunk's size field, or ds64's
  std::string note;
  int64_t dataAt = -1;
};

Read Walk(const std::vector<unsigned char> &header) {
  Read read;
  read.container = ContainerOf(header.data());
  for (int64_t at = kFirstChunkAt; at + kChunkHeadBytes <= static_cast<int64_t>(header.size());) {
    const ChunkHead chunk = ChunkHeadOf(&header[static_cast<std::size_t>(at)]);
    const unsigned char *body = &header[static_cast<std::size_t>(at + kChunkHeadBytes)];
    read.chunks.emplace_back(chunk.id);
    if (chunk.id == kFormatChunk) read.format = FormatOf(body, chunk.size);
    if (chunk.id == kSizesChunk) read.dataBytes = Le64(body + kDs64DataSizeAt);
    if (chunk.id == kNoteChunk) read.note = NoteIn(body, chunk.size);
    if (chunk.id == kDataChunk) {
      if (read.container == Container::kRiff) read.dataBytes = chunk.size;
      read.dataAt = at + kChunkHeadBytes;
      break;
    }
    at = chunk.NextAt(at);
  }
  return read;
}

TEST(CaptureFormat, EveryHeaderWrittenIsReadBackAsWritten) {
  const Encoding codes{}, floats{3, 32, 1}, frames{1, 24, 2};
  const uint64_t big = uint64_t{5} << 30;  // past what 32 bits say
  const std::string range = RangeNote(-2.5, 7.25);
  const auto vector = [](const auto &header) { return std::vector<unsigned char>(header.begin(), header.end()); };
  const struct {
    const char *name;
    std::vector<unsigned char> header;
    Container container;
    std::vector<std::string> chunks;
    Encoding encoding;
    uint32_t rate;
    uint64_t dataBytes;
    std::string note;
  } cases[] = {
      {"plain", vector(MakeHeader(44100, 1000, codes)), Container::kRiff, {"fmt ", "data"}, codes, 44100, 1000, ""},
      {"with a note", MakeHeaderWithNote(48000, 96, frames, range), Container::kRiff, {"fmt ", "LIST", "data"}, frames, 48000, 96, range},
      {"float with a note", MakeHeaderWithNote(352800, 8, floats, "any comment"), Container::kRiff, {"fmt ", "LIST", "data"}, floats, 352800, 8, "any comment"},
      {"64 below 4 GiB", vector(MakeHeader64(4410000, 2000, codes)), Container::kRiff, {"JUNK", "fmt ", "data"}, codes, 4410000, 2000, ""},
      {"64 past 4 GiB", vector(MakeHeader64(4410000, big, codes)), Container::kRf64, {"ds64", "fmt ", "data"}, codes, 4410000, big, ""},
      {"64 with a note", MakeHeader64WithNote(96000, big, frames, range, 64), Container::kRf64, {"ds64", "fmt ", "LIST", "data"}, frames, 96000, big, range},
  };
  for (const auto &c : cases) {
    const Read read = Walk(c.header);
    EXPECT_EQ(read.container, c.container) << c.name;
    EXPECT_EQ(read.chunks, c.chunks) << c.name;
    EXPECT_EQ(read.format.tag, c.encoding.tag) << c.name;
    EXPECT_EQ(read.format.channels, c.encoding.channels) << c.name;
    EXPECT_EQ(read.format.bits, c.encoding.bits) << c.name;
    EXPECT_EQ(read.format.rateHz, c.rate) << c.name;
    EXPECT_EQ(read.dataBytes, c.dataBytes) << c.name;
    EXPECT_EQ(read.note, c.note) << c.name;
    EXPECT_EQ(read.dataAt, static_cast<int64_t>(c.header.size())) << c.name << ": the samples follow the header";
  }
  // The note rewritten in place as a file grows lies where it is said to.
  const std::vector<unsigned char> roomy = MakeHeader64WithNote(96000, 0, frames, range, 64);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&roomy[kNoteOffset64])), range);
}

TEST(CaptureFormat, TheRangeNoteIsReadAsWrittenAndNothingElseIsARange) {
  for (const auto &[low, high] : {std::pair{-10.0, 10.0}, {0.0, 5.0}, {-0.001, 0.0025}, {-123456.789, 1e-9}})
    EXPECT_EQ(RangeOfNote(RangeNote(low, high)), (std::array{low, high})) << low << " " << high;
  for (const char *other : {"", "frelisk range 5 -5 V", "frelisk range 1 1 V", "frelisk range -1 1 A", "frelisk range -1", "range -1 1 V"})
    EXPECT_FALSE(RangeOfNote(other)) << other;
}

TEST(CaptureFormat, OnlyARiffOrAnRf64WaveIsAWav) {
  const auto head = [](const char *text) { return ContainerOf(reinterpret_cast<const unsigned char *>(text)); };
  EXPECT_EQ(head("RIFF\0\0\0\0WAVE"), Container::kRiff);
  EXPECT_EQ(head("RF64\0\0\0\0WAVE"), Container::kRf64);
  EXPECT_EQ(head("RIFF\0\0\0\0AVI "), Container::kNotWav);
  EXPECT_EQ(head("FORM\0\0\0\0AIFF"), Container::kNotWav);
}

} // namespace
