// A sound file in any format libsndfile reads (FLAC, AIFF, CAF, W64, ...), read as it
// stands, not followed: frames of all its channels, interleaved, in the type closest to
// its samples.
#ifndef SCOPE_SOUNDFILE_H
#define SCOPE_SOUNDFILE_H

#include <cstdint>
#include <memory>
#include <string>

#include "SampleFormat.h"

struct sf_private_tag;

namespace scope {

class SoundFile {
public:
  // The file open at fd (kept open by the caller); on failure, null and error says why.
  static std::unique_ptr<SoundFile> Open(int fd, std::string &error);
  ~SoundFile();
  SoundFile(const SoundFile &) = delete;
  SoundFile &operator=(const SoundFile &) = delete;

  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  int64_t Frames() const { return frames_; }
  SampleFormat Format() const { return format_; }
  // How a sample is held in the frames Read gives: bytes, and (integers) the bits it is
  // shifted up by: 24-bit samples come in the top bits of 32.
  int ContainerBytes() const { return container_; }
  int Shift() const { return shift_; }
  // Frames [first, first + count) into into; how many there were.
  int64_t Read(int64_t first, int64_t count, void *into);

private:
  SoundFile() = default;
  // Decodes the whole file to count its frames; Read seeks before each read.
  int64_t CountFrames();

  sf_private_tag *file_ = nullptr;
  int rate_ = 0, channels_ = 0;
  int64_t frames_ = 0;
  SampleFormat format_;
  int container_ = 2, shift_ = 0;
};

} // namespace scope

#endif
