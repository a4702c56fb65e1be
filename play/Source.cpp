#include "Source.h"
#include "Relay.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CaptureFormat.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace play {

namespace {

std::string Named(const std::string &path) { return path == "-" ? std::string("standard input") : "'" + path + "'"; }

class SoundFile final : public Source {
public:
  SoundFile(const std::string &path, int channel, const std::atomic<int> *stop) : path_(path), channel_(channel) {
    fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw InputError(Named(path) + ": " + std::strerror(errno));
    if (struct stat info {}; ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
      throw Refused(Named(path) + ": an empty file (0 bytes)");
    relay_ = Relay::IfItMayStall(fd_, stop);
    file_ = sf_open_fd(relay_ ? relay_->Fd() : fd_, SFM_READ, &info_, SF_FALSE);
    if (!file_) {
      if (relay_ && relay_->Stopped()) {
        Close();
        throw Interrupted();
      }
      throw Refused(Named(path) + ": " + sf_strerror(nullptr));
    }
    if (channel < 0 || channel >= info_.channels)
      throw Refused(Named(path) + ": has " + std::to_string(info_.channels) + " channel(s); there is no channel " + std::to_string(channel + 1));
    if (info_.samplerate <= 0) throw Refused(Named(path) + ": no sample rate");
    rateHz_ = info_.samplerate;
    // A stream's header may give no length, or a wrong one: then it is read to its end.
    seekable_ = info_.seekable != 0;
    length_ = seekable_ ? info_.frames : -1;
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    exact_ = subtype == SF_FORMAT_PCM_16;
    if (!exact_) {
      sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
      const SF_FORMAT_INFO *format = nullptr;
      SF_FORMAT_INFO query{subtype, nullptr, nullptr};
      if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &query, sizeof query) == 0) format = &query;
      what_ = format && format->name ? format->name : "another sample format";
    }
  }
  ~SoundFile() override { Close(); }

  std::size_t Read(uint16_t *codes, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      const auto want = static_cast<sf_count_t>(std::min(n - done, kPiece / static_cast<std::size_t>(info_.channels)));
      const sf_count_t got = exact_ ? ReadExact(codes + done, want) : ReadScaled(codes + done, want);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    if (done < n && relay_) relay_->ThrowIfCut(Named(path_));
    if (done < n && sf_error(file_) != SF_ERR_NO_ERROR) throw InputError(Named(path_) + ": " + sf_strerror(file_));
    return done;
  }

  bool Rewind() override { return seekable_ && sf_seek(file_, 0, SEEK_SET) == 0; }
  bool Rewindable() const override { return seekable_; }

  uint64_t Clipped() const override { return clipped_; }
  std::string InputNote() const override {
    if (info_.channels == 1) return {};
    return Named(path_) + " has " + std::to_string(info_.channels) + " channels: channel " + std::to_string(channel_ + 1) +
           " plays (--channel N for another)";
  }

  std::string ConversionNote() const override {
    if (exact_ || converted_ == 0) return {};
    std::string note = Named(path_) + ": " + what_ + " samples scaled to 16 bits";
    if (clipped_ > 0) note += ", " + std::to_string(clipped_) + " of them clipped";
    if (notANumber_ > 0) note += ", " + std::to_string(notANumber_) + " not a number (played as 0)";
    return note;
  }

private:
  static constexpr std::size_t kPiece = 1 << 16;  // samples of all channels, read at a time

  void Close() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    relay_.reset();
    if (fd_ >= 0 && fd_ != STDIN_FILENO) ::close(fd_);
    fd_ = -1;
  }
  // The error to throw from the constructor, after which no destructor closes the file.
  InputError Refused(const std::string &why) {
    Close();
    return InputError(why);
  }

  sf_count_t ReadExact(uint16_t *codes, sf_count_t frames) {
    buffer16_.resize(static_cast<std::size_t>(frames * info_.channels));
    const sf_count_t got = sf_readf_short(file_, buffer16_.data(), frames);
    const auto step = static_cast<std::size_t>(info_.channels);
    for (sf_count_t i = 0; i < got; ++i)
      codes[i] = capture::CodeOfSample(buffer16_[static_cast<std::size_t>(i) * step + static_cast<std::size_t>(channel_)]);
    return got;
  }

  sf_count_t ReadScaled(uint16_t *codes, sf_count_t frames) {
    buffer_.resize(static_cast<std::size_t>(frames * info_.channels));
    const sf_count_t got = sf_readf_double(file_, buffer_.data(), frames);
    const auto step = static_cast<std::size_t>(info_.channels);
    for (sf_count_t i = 0; i < got; ++i) {
      const double scaled = std::nearbyint(buffer_[static_cast<std::size_t>(i) * step + static_cast<std::size_t>(channel_)] * 32768.0);
      const double sample = std::clamp(scaled, -32768.0, 32767.0);  // a NaN stays NaN: taken as 0 below
      clipped_ += sample != scaled && !std::isnan(scaled);
      notANumber_ += std::isnan(sample);
      codes[i] = capture::CodeOfSample(static_cast<int16_t>(std::isnan(sample) ? 0 : sample));
    }
    converted_ += static_cast<uint64_t>(got);
    return got;
  }

  std::string path_;
  int channel_;
  int fd_ = -1;
  std::unique_ptr<Relay> relay_;
  SF_INFO info_{};
  SNDFILE *file_ = nullptr;
  bool seekable_ = false, exact_ = false;
  std::string what_;
  std::vector<int16_t> buffer16_;
  std::vector<double> buffer_;
  uint64_t converted_ = 0, clipped_ = 0, notANumber_ = 0;
};

class RawFile final : public Source {
public:
  RawFile(const std::string &path, double rateHz, bool isSigned, const std::atomic<int> *stop)
      : path_(path), flip_(isSigned ? capture::kZeroSampleCode : 0) {
    fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw InputError(Named(path) + ": " + std::strerror(errno));
    rateHz_ = rateHz;
    relay_ = Relay::IfItMayStall(fd_, stop);
    if (relay_) return;
    if (const off_t size = ::lseek(fd_, 0, SEEK_END); size >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0) length_ = size / 2;
  }
  ~RawFile() override {
    relay_.reset();
    if (fd_ != STDIN_FILENO) ::close(fd_);
  }

  std::size_t Read(uint16_t *codes, std::size_t n) override {
    auto *bytes = reinterpret_cast<unsigned char *>(codes);
    std::size_t have = 0;
    if (odd_) bytes[have++] = oddByte_;
    odd_ = false;
    const int from = relay_ ? relay_->Fd() : fd_;
    while (have < n * 2) {
      const ssize_t got = ::read(from, bytes + have, n * 2 - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw InputError(Named(path_) + ": " + std::strerror(errno));
      if (got == 0) {
        if (relay_) relay_->ThrowIfCut(Named(path_));
        break;
      }
      have += static_cast<std::size_t>(got);
    }
    if (have % 2) {  // half a code: kept for the next read, dropped at the end
      odd_ = true;
      oddByte_ = bytes[have - 1];
    }
    for (std::size_t i = 0; i < have / 2; ++i) codes[i] = static_cast<uint16_t>((bytes[2 * i] | bytes[2 * i + 1] << 8) ^ flip_);
    return have / 2;
  }

  bool Rewind() override {
    odd_ = false;
    return length_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
  }
  bool Rewindable() const override { return length_ >= 0; }

private:
  std::string path_;
  const unsigned flip_;  // the sign bit, for signed samples
  int fd_ = -1;
  std::unique_ptr<Relay> relay_;
  bool odd_ = false;
  unsigned char oddByte_ = 0;
};

class Buffer final : public Source {
public:
  Buffer(std::shared_ptr<const uint16_t[]> codes, std::size_t count, double rateHz) : codes_(std::move(codes)) {
    rateHz_ = rateHz;
    length_ = static_cast<int64_t>(count);
  }
  std::size_t Read(uint16_t *codes, std::size_t n) override {
    const std::size_t take = std::min(n, static_cast<std::size_t>(length_) - at_);
    std::copy_n(codes_.get() + at_, take, codes);
    at_ += take;
    return take;
  }
  bool Rewind() override {
    at_ = 0;
    return true;
  }
  bool Rewindable() const override { return true; }
  const uint16_t *Whole() const override { return codes_.get(); }

private:
  std::shared_ptr<const uint16_t[]> codes_;
  std::size_t at_ = 0;
};

} // namespace

std::unique_ptr<Source> OpenSoundFile(const std::string &path, int channel, const std::atomic<int> *stop) {
  return std::make_unique<SoundFile>(path, channel, stop);
}
std::unique_ptr<Source> OpenRawFile(const std::string &path, double rateHz, bool isSigned, const std::atomic<int> *stop) {
  return std::make_unique<RawFile>(path, rateHz, isSigned, stop);
}
std::unique_ptr<Source> BufferSource(std::shared_ptr<const uint16_t[]> codes, std::size_t count, double rateHz) {
  return std::make_unique<Buffer>(std::move(codes), count, rateHz);
}

} // namespace play
