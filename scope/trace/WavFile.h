// A WAV file of 16-bit PCM codes, read as it grows: each Refresh reads only what was
// appended since the last one, and hands it on. Samples are read as the board took
// them, as codes: sample + 32768, from the first channel.
//
// The file may change under the reader: a Refresh that finds it shorter than what was
// read, rewritten with another header, or replaced at its path (another file now, or
// none) says so through Changed(), and the caller opens it anew.
#ifndef SCOPE_WAVFILE_H
#define SCOPE_WAVFILE_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>


namespace scope {

class WavFile {
public:
  WavFile() = default;
  ~WavFile();
  WavFile(const WavFile &) = delete;
  WavFile &operator=(const WavFile &) = delete;

  // Opens and checks the header; on failure, Error() says why. Never blocks: what is
  // not a regular file is refused.
  bool Open(const std::string &path);
  // Reads up to maxBytes of what the file has gained, handing the new codes to take in
  // pieces; the number of new samples. Before the first piece, reserve is told how many
  // samples the file holds.
  using Take = std::function<void(const uint16_t *codes, std::size_t count)>;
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
  // Samples read so far, and samples the file holds now.
  int64_t Samples() const { return samples_; }
  int64_t SamplesInFile() const { return available_; }
  double Seconds() const { return rate_ > 0 ? static_cast<double>(Samples()) / rate_ : 0; }
  // Codes [first, first + count) of those read, from the file; none when nothing was.
  std::vector<uint16_t> Codes(int64_t first, int64_t count) const;
  // The samples [first, first + count) as fractions of full scale, into out: zero where
  // none was read (before the file's start, after what was read).
  void Fractions(int64_t first, int64_t count, float *out) const;
  // Every byte read from the file so far, headers included.
  uint64_t BytesRead() const { return bytesRead_; }

private:
  bool ReadHeader();
  bool ReadFormat(int64_t at, uint32_t size);
  // A header whose data size is not what the file holds, said once it is open.
  void WarnOfASizeThatDisagrees();
  bool Fail(const std::string &why);
  int64_t ReadAt(void *into, int64_t bytes, int64_t offset) const;
  // Bytes of samples the file holds now, by its header and its size; -1 once it changed.
  int64_t DataBytesNow();
  // The data size that the header (or its ds64 chunk) gives, or -1 where it says "unknown".
  int64_t DeclaredDataBytes() const;
  bool ChunkFollowsAt(int64_t offset, int64_t fileSize) const;
  // Says that the view of the file does not fit in memory; no new samples.
  int64_t TooLarge();

  std::string path_, error_, warning_, changed_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int rate_ = 0, channels_ = 0;
  bool rf64_ = false;
  int64_t ds64At_ = -1;  // where RF64's 64-bit data size is
  int64_t dataOffset_ = 0;
  int64_t formatAt_ = 0;
  std::string format_;  // the format chunk as read when opened: another one means another file
  int64_t available_ = 0;
  std::vector<int16_t> piece_;   // what Refresh reads, as read
  std::vector<uint16_t> codes_;  // and as codes
  int64_t samples_ = 0;  // read so far
  mutable uint64_t bytesRead_ = 0;
};

} // namespace scope

#endif
