// A converter's static transfer as IEEE Std 1658 states it, from the output's settled
// level at every code: the offset at the zero code, the gain error of the end-point
// (terminal) line, the integral nonlinearity from that line and from the least-squares
// one, the differential nonlinearity of each step, and whether the output ever steps back.
#ifndef SCOPE_DSP_LINEARITY_H
#define SCOPE_DSP_LINEARITY_H

#include <cstdint>
#include <vector>

namespace dsp {

struct Linearity {
  double offsetLsb = 0;         // the zero code's level less its ideal one
  double gainErrorPercent = 0;  // the terminal slope over the ideal one, less 1
  // The deviation of largest magnitude, with its sign, and its code.
  double inlMax = 0, inlBestFitMax = 0, dnlMax = 0;
  int inlMaxCode = 0, inlBestFitMaxCode = 0, dnlMaxCode = 0;
  double dnlRms = 0;
  int64_t backwardSteps = 0;    // steps whose level falls
  bool Monotonic() const { return backwardSteps == 0; }
  std::vector<double> inl, inlBestFit;  // per code, in ideal LSB
  std::vector<double> dnl;              // per step from code c to c + 1, in LSB of the terminal slope
};

// level[c]: the output at code c in ideal LSB, ideally c itself (output-referred); zeroCode
// the code of zero output (32768 on a bipolar range, 0 on a unipolar one). At least two codes.
Linearity LinearityOf(const std::vector<double> &level, int zeroCode);

} // namespace dsp

#endif
