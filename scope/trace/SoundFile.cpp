#include "SoundFile.h"

#include <sndfile.h>

#include <limits>
#include <vector>

namespace scope {

std::unique_ptr<SoundFile> SoundFile::Open(int fd, std::string &error) {
  SF_INFO info{};
  SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (file == nullptr) {
    error = sf_strerror(nullptr);
    return nullptr;
  }
  std::unique_ptr<SoundFile> sound(new SoundFile);
  sound->file_ = file;
  sound->rate_ = info.samplerate;
  sound->channels_ = info.channels;
  sound->frames_ = info.frames;
  switch (info.format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_PCM_24: sound->format_ = {false, 24}, sound->container_ = 4, sound->shift_ = 8; break;
  case SF_FORMAT_PCM_32: sound->format_ = {false, 32}, sound->container_ = 4; break;
  case SF_FORMAT_FLOAT: sound->format_ = {true, 32}, sound->container_ = 4; break;
  case SF_FORMAT_DOUBLE: sound->format_ = {true, 64}, sound->container_ = 8; break;
  default: break;  // 16 bits or fewer, and the compressed ones: as 16-bit
  }
  // A stream written into a pipe (a FLAC's STREAMINFO total of 0) states no length:
  // libsndfile says the most there could be. Its frames are counted by decoding them.
  if (info.channels > 0 && info.frames > std::numeric_limits<int64_t>::max() / (int64_t{8} * info.channels)) sound->frames_ = sound->CountFrames();
  return sound;
}

int64_t SoundFile::CountFrames() {
  constexpr sf_count_t kPiece = 4096;
  std::vector<float> scratch(static_cast<std::size_t>(kPiece * channels_));
  int64_t frames = 0;
  for (sf_count_t got; (got = sf_readf_float(file_, scratch.data(), kPiece)) > 0;) frames += got;
  return frames;
}

SoundFile::~SoundFile() { sf_close(file_); }

int64_t SoundFile::Read(int64_t first, int64_t count, void *into) {
  if (sf_seek(file_, first, SEEK_SET) < 0) return 0;
  if (format_.floating)
    return format_.bits == 64 ? sf_readf_double(file_, static_cast<double *>(into), count) : sf_readf_float(file_, static_cast<float *>(into), count);
  return container_ == 4 ? sf_readf_int(file_, static_cast<int *>(into), count) : sf_readf_short(file_, static_cast<short *>(into), count);
}

} // namespace scope
