// The board's analog output, as a probe on its connector would see it: each code through
// the converter's transfer curve (resolution, gain, offset, integral and differential
// nonlinearity), held for a sample period (the zero-order hold: its staircase, its sinc
// droop and its images; each held step settling first-order, if asked) or ideally
// interpolated, its edges moved by the clock's jitter, a glitch at each update in
// proportion to the bits that change, through a Butterworth reconstruction filter, with
// white noise at the output.
//
// It is written beside the codes capture as float samples at oversample times the rate,
// as an ideal analyser would record the connector: the output band-limited to half that
// rate, so that the hold's higher images do not fold back. Sample k of a file is the
// output at k / (oversample x rate) seconds from the start of the codes capture's file
// of that rate; full scale (the range's ends) at +-1.0. Each output is known once the
// next kReach codes are: the file lags the codes capture by that many codes until the
// output stops (Close, a change of rate, or codes skipped), when the last code is held
// for them.
#ifndef BOARD_ANALOG_H
#define BOARD_ANALOG_H

#include <array>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Capture.h"

namespace board {

struct AnalogSettings {
  int oversample = 8;
  // The volts at either end of full scale, for each of the board's four range codes.
  std::array<std::array<double, 2>, 4> ranges{{{-10, 10}, {-5, 5}, {0, 10}, {0, 5}}};
  int bits = 16;               // effective resolution
  double gainPercent = 0;      // of full scale
  double offsetLsb = 0;
  enum class Inl { kNone, kBow, kS } inl = Inl::kNone;
  double inlLsb = 0;           // the curve's peak
  double dnlLsb = 0;           // rms of each code's own error
  double noiseNvPerRootHz = 0;
  double jitterPs = 0;         // rms, of the sampling clock
  bool hold = false;           // off: the codes ideally interpolated
  double settleSeconds = 0;    // with hold: each held step settles first-order with this time constant
  double glitchNvs = 0;        // an impulse of this many nV s at the major carry, in proportion to the bits that change elsewhere
  int filterOrder = 0;         // 0: no filter
  double filterHz = 0;
  uint64_t seed = 1;           // of the DNL's errors, the noise and the jitter
};

// The value (a fraction of full scale, -1 to 1) the converter puts out for each code,
// before the hold: the transfer curve of settings.
std::vector<double> TransferCurve(const AnalogSettings &settings);

class AnalogOutput {
public:
  static constexpr int kReach = 16;  // codes on either side that an output sample depends on

  // Nothing is modelled, and nothing written, while path is empty.
  AnalogOutput(std::string path, const AnalogSettings &settings);
  ~AnalogOutput() { Close(); }
  AnalogOutput(const AnalogOutput &) = delete;
  AnalogOutput &operator=(const AnalogOutput &) = delete;
  bool Enabled() const { return capture_.Enabled(); }
  // The board's range code (0 to 3), for the noise's volts.
  void SetRange(int code);
  void Write(double rateHz, const uint16_t *codes, uint64_t count);
  void Hold(double rateHz, uint16_t code, uint64_t count);
  // count codes that were not modelled: the output there is unknown, NaN in the file,
  // and the model starts afresh after them.
  void Skip(double rateHz, uint64_t count);
  // Holds the last code until every output sample that depends on it is written.
  void Flush();
  void Close() {
    Flush();
    capture_.Close();
  }

private:
  void Start(double rateHz);
  // The kernels of every output phase; tauPeriods: the hold's settling, in periods (0: none).
  void MakeTaps(double tauPeriods);
  // count codes, code(i) the i-th, at rateHz.
  template <typename Code> void Feed(double rateHz, uint64_t count, Code code);
  // The output of every code whose reach is in values_, then the filter and the noise;
  // then to the file.
  void Process();
  void Filter(double *samples, std::size_t count);
  double Gaussian();

  AnalogSettings settings_;
  Capture capture_;
  std::vector<double> curve_;
  int range_ = 0;
  double rate_ = 0;
  std::vector<double> taps_;     // [p][a]: output phase p, the value a codes after the earliest it reaches
  std::vector<double> values_;   // the codes' values not yet output, after the 2 kReach - 1 before them
  std::vector<double> glitches_;  // with a glitch: beside each value, the impulse of its step into it, in full scale times samples
  uint16_t previousCode_ = capture::kZeroSampleCode; // with a glitch: the code before the next
  uint16_t lastCode_ = capture::kZeroSampleCode;
  bool started_ = false;         // a code was taken at this rate
  std::vector<double> phase_;    // one phase of the output of a batch
  std::vector<std::complex<double>> poles_, residues_, states_;
  double filterGain_ = 1, filterDirect_ = 0;
  double noise_ = 0;             // rms, as a fraction of full scale
  std::vector<double> block_;    // output samples of a batch
  std::vector<float> floats_;
  uint64_t random_[4];           // xoshiro256+'s state
};

} // namespace board

#endif
