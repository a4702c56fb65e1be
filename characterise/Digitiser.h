// Where a step's response comes from: what a digitiser recorded of the board's output
// while a stimulus played. On the simulated board, its analog capture, time-aligned with
// the codes and read as it is written.
#ifndef CHARACTERISE_DIGITISER_H
#define CHARACTERISE_DIGITISER_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "SampleFile.h"
#include "Spectrum.h"

namespace bench {

// The response cannot be had: the message says why.
class ResponseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The board does not take the rate.
class RateRefused : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The output during a span of the codes played: samples [0, count) at rate, as
// fractions of full scale, with their mean. Valid until the next play.
struct Response {
  dsp::SampleReader read;
  int64_t count = 0;
  double rate = 0;
  double mean = 0;
};

// Where a play was found in a recording on a clock of its own: how late, and how far the
// recording's clock ran from the board's.
struct Alignment {
  double latencySeconds = 0, clockPpm = 0;
};

class Digitiser {
public:
  virtual ~Digitiser() = default;
  // Plays codes at the rate, and returns the output while codes [first, first + count) played.
  virtual Response Play(const std::vector<uint16_t> &codes, int64_t first, int64_t count) = 0;
  // Its samples per code.
  virtual int Oversample() const = 0;
  // Whether it reads an output that does not change (DC-coupled): the static and the
  // time-domain steps need it.
  virtual bool DcCoupled() const = 0;
  // Whether its samples are clocked by the board's, a whole number a code: a record of
  // whole cycles is then coherent, and is measured through no window.
  virtual bool Coherent() const { return false; }
  // The volts of full scale's ends, where known.
  virtual std::optional<std::array<double, 2>> Volts() const = 0;
  virtual std::string Describe() const = 0;
  // The plays aligned so far, in order: none where the digitiser is clocked by the board.
  virtual const std::vector<Alignment> &Alignments() const;
};

// The simulated board's analog capture at path, which it writes while the board plays
// (QUORVEL_ANALOG_CAPTURE): each play is one call to the board, back to back, at rate.
// Throws ResponseError when the board writes none.
std::unique_ptr<Digitiser> SimulatedCapture(int32_t board, double rate, const std::string &path);

// A recording of the board's output while this same sequence played before (the same
// steps, rate, level and dither), sample 0 at its first code, a whole number of samples a
// code: measured offline, nothing played. The simulated board's capture of an earlier run
// is one (--keep-response). Throws ResponseError when it cannot be read or is too short.
std::unique_ptr<Digitiser> RecordedResponse(const std::string &path, double rate);

// A capture device (any ALSA capture PCM) recording the board's output while it plays in
// real time. The board's rate times a whole number is asked of it.
struct LiveSettings {
  std::string pcm;
  int channel = 1;                   // from 1
  std::optional<double> rangeVolts;  // its input's full scale, peak
  std::string calibration;           // how rangeVolts was found, where it was calibrated
  bool dc = false;                   // DC-coupled, and wider than the board's band
  bool alone = false;                // nothing played: the digitiser's own floor
};
// Throws ResponseError when the device cannot record as asked.
std::unique_ptr<Digitiser> LiveCapture(int32_t board, double rate, const LiveSettings &settings);

// The median of values; NaN for none.
double MedianOf(std::vector<double> values);

// A reference sine of a known rms recorded at the capture device's input (about a second,
// nothing played), its level found by the sine fit: the full scale in volts that level says.
struct Calibration {
  double fullScaleVolts = 0;  // peak
  double hz = 0, dbfs = 0;    // the tone as recorded
  std::string Words(double rms) const;  // "calibrated against 1 V rms at 997 Hz"
};
// The second measured follows half a second left for the way to settle (a sound server's
// capture starts with a few milliseconds of silence).
constexpr double kCalibrationSeconds = 1, kCalibrationSettle = 0.5;
// Throws ResponseError when the device cannot record, or records no clear tone. Once
// *stop is set (Ctrl+C while it records), returns at once with nothing found.
Calibration Calibrate(const LiveSettings &settings, double rate, double rms, const std::atomic<int> *stop = nullptr);

} // namespace bench

#endif
