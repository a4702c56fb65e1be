// A capture's samples, read as the file grows: each Refresh reads only what was appended
// since the last one, and hands it on. WAV and RF64 files of 16, 24 and 32-bit integer
// or 32 and 64-bit float samples are followed; any other format libsndfile reads is read
// as it stands. One channel is read, as values of the file's own resolution (see
// SampleFormat): 16-bit samples as the board took them, as codes.
//
// A followed file may change under the reader: a Refresh that finds it shorter than what
// was read, rewritten with another header, or replaced at its path (another file now, or
// none) says so through Changed(), and the caller opens it anew.
#ifndef SCOPE_SAMPLEFILE_H
#define SCOPE_SAMPLEFILE_H

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SampleFormat.h"
#include "SoundFile.h"

namespace scope {

namespace decoding {
struct Oddities;
}

class SampleFile {
public:
  SampleFile() = default;
  ~SampleFile();
  SampleFile(const SampleFile &) = delete;
  SampleFile &operator=(const SampleFile &) = delete;

  // Opens and checks the header, to read the channel (from 0); on failure, Error() says
  // why. Never blocks: what is not a regular file is refused.
  bool Open(const std::string &path, int channel = 0);
  // Reads up to maxBytes of what the file has gained, handing the new values to take in
  // pieces, as the pyramid takes them (see Pyramid: 16-bit samples signed, as stored;
  // others in the storage type of Format()): take(at, values, count) has the samples
  // [at, at + count) of those read. A long read is shared by two threads,
  // each handing on its own stretch, the stretches parted at a multiple of kGrain
  // samples; so take may be called from both at once. Before the first piece, reserve
  // is told how many samples there will be once this read is done. The number of new
  // samples.
  static constexpr int64_t kGrain = 8192;
  using Take = std::function<void(int64_t at, const void *values, std::size_t count)>;
  using Reserve = std::function<void(int64_t samples)>;
  int64_t Refresh(int64_t maxBytes, const Take &take, const Reserve &reserve);

  const std::string &Path() const { return path_; }
  const std::string &Error() const { return error_; }
  // Something to know about the file that does not stop it being shown.
  const std::string &Warning() const { return warning_; }
  // Why what was read no longer stands for the file at Path(), or empty.
  const std::string &Changed() const { return changed_; }
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  int Channel() const { return channel_; }
  const SampleFormat &Format() const { return format_; }
  // Whether the file is followed as it grows (WAV and RF64), or read as it stands.
  bool Followed() const { return sound_ == nullptr; }
  // Reads only the file's samples [first, first + count), as though the others were not
  // there: a look at a stretch of a long capture reads the stretch. Before any Refresh.
  void Confine(int64_t first, int64_t count) {
    origin_ = std::max<int64_t>(0, first);
    limit_ = std::max<int64_t>(0, count);
  }
  // Samples read so far, and samples the file holds now (of those it is confined to);
  // and all that it holds, as of the last Refresh.
  int64_t Samples() const { return samples_; }
  int64_t SamplesInFile() const { return available_; }
  int64_t SamplesInWholeFile() const { return whole_; }
  double Seconds() const { return rate_ > 0 ? static_cast<double>(Samples()) / rate_ : 0; }
  // Float samples read so far beyond full scale; those beyond any converter's range
  // (over 2^20 times full scale), and those NaN or infinite, read as 0.
  int64_t Overs() const { return overs_; }
  int64_t NonFinite() const { return nonFinite_; }
  // Values [first, first + count) of those read, from the file; none when nothing was.
  std::vector<double> Values(int64_t first, int64_t count) const;
  // The samples [first, first + count) as fractions of full scale, into out: zero where
  // none was read (before the file's start, after what was read). In float for the
  // spectrogram, in double for measurements, which keep a 32-bit sample's resolution.
  void Fractions(int64_t first, int64_t count, float *out) const { FractionsAs(first, count, out); }
  void Fractions(int64_t first, int64_t count, double *out) const { FractionsAs(first, count, out); }
  // Every byte read from the file so far, headers included.
  uint64_t BytesRead() const { return bytesRead_.load(); }

private:
  bool ReadHeader();
  bool ReadFormat(int64_t at, uint32_t size);
  // The volts of full scale, from a LIST chunk's note at at.
  void ReadNote(int64_t at, uint32_t size);
  bool OpenSoundFile(const std::string &whyNotWav);
  bool CheckChannel();
  // A header whose data size is not what the file holds, said once it is open.
  void WarnOfASizeThatDisagrees();
  void ComposeWarning();
  bool Fail(const std::string &why);
  int64_t ReadAt(void *into, int64_t bytes, int64_t offset) const;
  // Frames [first, first + count) as stored, into raw; how many there were.
  int64_t ReadFrames(int64_t first, int64_t count, std::vector<unsigned char> &raw) const;
  // Reads [first, end) of those read in pieces through read calls, decodes them and
  // hands them to take; how many were read, fewer where the file got shorter meanwhile.
  // A piece read stays in the cache while it is decoded: two threads reading so take
  // half the time of one, where a mapping of the file would make them wait on each
  // other to map its pages.
  int64_t ReadCopied(int64_t first, int64_t end, const Take &take, decoding::Oddities &seen) const;
  // That, in two threads for a long read (not for files that libsndfile reads).
  int64_t ReadShared(int64_t first, int64_t end, const Take &take, decoding::Oddities &seen) const;
  template <typename Out> void FractionsAs(int64_t first, int64_t count, Out *out) const;
  // Hands each piece of up to pieceFrames of [first, end) to use, as values of T (see
  // SampleFormat); with Signed16, 16-bit samples as stored, signed.
  template <bool Signed16, typename Use> void EachPiece(int64_t first, int64_t end, int64_t pieceFrames, Use use) const;
  // Bytes of samples the file holds now, by its header and its size; -1 once it changed.
  int64_t DataBytesNow();
  // The data size that the header (or its ds64 chunk) gives, or -1 where it says "unknown".
  int64_t DeclaredDataBytes() const;
  bool ChunkFollowsAt(int64_t offset, int64_t fileSize) const;
  int64_t FrameBytes() const { return int64_t{container_} * channels_; }
  // Says that the view of the file does not fit in memory; no new samples.
  int64_t TooLarge();

  std::string path_, error_, warning_, sizeWarning_, changed_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int rate_ = 0, channels_ = 0, channel_ = 0;
  SampleFormat format_;
  std::optional<std::array<double, 2>> volts_;
  int container_ = 2, shift_ = 0;  // bytes of a stored sample, and how far integers are shifted up in it
  std::unique_ptr<SoundFile> sound_;  // the file, where it is not a WAV file
  bool rf64_ = false;
  int64_t ds64At_ = -1;  // where RF64's 64-bit data size is
  int64_t dataOffset_ = 0;
  int64_t formatAt_ = 0;
  std::string formatChunk_;  // as read when opened: another one means another file
  int64_t available_ = 0;
  int64_t origin_ = 0;  // the file's sample that sample 0 is
  int64_t limit_ = std::numeric_limits<int64_t>::max();
  int64_t whole_ = 0;
  int64_t samples_ = 0;  // read so far
  int64_t overs_ = 0, far_ = 0, nonFinite_ = 0;
  mutable std::atomic<uint64_t> bytesRead_ = 0;  // added to by the threads of a read
};

} // namespace scope

#endif
