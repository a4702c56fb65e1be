// Where frelisk-play's codes come from: a sound file (anything libsndfile reads, or a
// WAV stream on standard input), raw 16-bit codes, or the program's chirp. Each gives
// its codes piece by piece, so that memory stays bounded whatever the input's length,
// and starts again from the beginning for another pass.
#ifndef PLAY_SOURCE_H
#define PLAY_SOURCE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace play {

// The input cannot be read or converted; the message names it and says why.
class InputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A read was given up because the program was asked to stop.
class Interrupted : public std::runtime_error {
public:
  Interrupted() : std::runtime_error("stopped") {}
};

class Source {
public:
  virtual ~Source() = default;
  // Writes up to n codes; fewer only at the end of a pass, 0 once it has ended.
  virtual std::size_t Read(uint16_t *codes, std::size_t n) = 0;
  // Starts another pass from the beginning; false where the input cannot be read again.
  virtual bool Rewind() = 0;
  // Whether it can be read again, for another pass: not a stream.
  virtual bool Rewindable() const = 0;
  double RateHz() const { return rateHz_; }
  // Plays the same codes at another rate (--rate).
  void SetRateHz(double rateHz) { rateHz_ = rateHz; }
  // Codes in a pass, or -1 when not known beforehand (a stream).
  int64_t Length() const { return length_; }
  // What the conversion changed, to be said once at the end: empty when nothing.
  virtual std::string ConversionNote() const { return {}; }
  // Samples clipped in the conversion to 16 bits, so far.
  virtual uint64_t Clipped() const { return 0; }
  // What to know of the input before it plays (which channel): empty when nothing.
  virtual std::string InputNote() const { return {}; }
  // The whole pass, where it is one buffer in memory: then it goes out as it is.
  virtual const uint16_t *Whole() const { return nullptr; }

protected:
  double rateHz_ = 0;
  int64_t length_ = -1;
};

// A sound file, "-" for standard input. Its first channel or the one asked for, at its
// own rate. 16-bit samples s become codes s + 32768; other formats are scaled to 16 bits
// with rounding and clipping.
// An input that may stall is given up once *stop is set: a read then throws Interrupted.
std::unique_ptr<Source> OpenSoundFile(const std::string &path, int channel, const std::atomic<int> *stop = nullptr);
// Raw little-endian 16-bit codes, "-" for standard input, at rateHz; isSigned: signed
// samples s, which are the codes s + 32768.
std::unique_ptr<Source> OpenRawFile(const std::string &path, double rateHz, bool isSigned = false,
                                    const std::atomic<int> *stop = nullptr);
// The codes of one buffer, over and over: the chirp.
std::unique_ptr<Source> BufferSource(std::shared_ptr<const uint16_t[]> codes, std::size_t count, double rateHz);

} // namespace play

#endif
