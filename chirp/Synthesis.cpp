// The chirp, for sample i of N = round(clockHz / 4) samples:
//
//   t_i     = i / N
//   inc_i   = t_i * 2pi (endHz - startHz) / clockHz + 2pi startHz / clockHz
//   phase_i = phase_(i-1) + inc_i,            phase_(-1) = 0
//   code_i  = round(32767 + 32767 sin(phase_i) (1 - cos(2pi t_i)) / 2)
//
// every operation in 80-bit extended precision (long double on x86-64), rounding to
// nearest with ties to even; t_i, inc_i, phase_i and the two phase steps are stored as
// 64-bit doubles, and only they are.
#include "Synthesis.h"
#include "SynthesisDetail.h"

#include <cfenv>
#include <cmath>
#include <limits>
#include <string>

namespace {

// 2^(n/12) for a whole n / 12: exact, by repeated multiplication.
long double IntegerPowerOfTwo(long long k) {
  long double p = 1.0L;
  for (long long j = 0; j < (k < 0 ? -k : k); ++j) p *= 2.0L;
  return k < 0 ? 1.0L / p : p;
}

} // namespace

double NoteFrequency(int32_t position) {
  const long double exponent = static_cast<long double>(position) / 12.0L;
  const long double power = position % 12 == 0
                                ? IntegerPowerOfTwo(position / 12)
                                : std::exp(exponent * std::log(2.0L));
  return static_cast<double>(power * 27.5L);
}

namespace synthesis {

ChirpPlan PlanChirp(double startHz, double endHz, double clockHz) {
  if (!std::isfinite(startHz) || !std::isfinite(endHz) || !std::isfinite(clockHz))
    throw ChirpError("chirp: invalid operation: a frequency or the sample rate is not a finite number");
  if (clockHz == 0)
    throw ChirpError("chirp: division by zero: the sample rate is 0 Hz");
  if (clockHz < 0)
    throw ChirpError("chirp: invalid operation: the sample rate is negative");

  const long double count = std::nearbyint(0.25L * clockHz);  // ties to even
  if (count > std::numeric_limits<uint32_t>::max())
    throw ChirpError("chirp: a sample rate of " + std::to_string(clockHz) +
                     " Hz gives more samples than the board takes in one call");

  ChirpPlan plan;
  plan.count = static_cast<uint32_t>(count);
  plan.baseStep = static_cast<double>(kTwoPi * startHz / clockHz);
  plan.sweepStep = static_cast<double>((static_cast<long double>(endHz) - startHz) * kTwoPi / clockHz);
  if (!std::isfinite(plan.baseStep) || !std::isfinite(plan.sweepStep))
    throw ChirpError("chirp: overflow: the phase step per sample is out of range");
  return plan;
}

double SampleTime(uint32_t i, uint32_t count) {
  return static_cast<double>(static_cast<long double>(i) / count);
}

double Increment(double t, double sweepStep, double baseStep) {
  return static_cast<double>(static_cast<long double>(t) * sweepStep + baseStep);
}

double Advance(double phase, double increment) {
  return static_cast<double>(static_cast<long double>(phase) + increment);
}

uint16_t Code(double phase, double t) {
  const long double a = std::sin(static_cast<long double>(phase)) * 32767.0L * 1.0L / 2.0L;
  const long double envelope = 1.0L - std::cos(kTwoPi * t);
  return static_cast<uint16_t>(std::nearbyint(a * envelope + kChirpCentreCode));
}

void CheckPhase(double phase) {
  if (!std::isfinite(phase))
    throw ChirpError("chirp: overflow: the phase left the range of a double");
}

} // namespace synthesis

void GenerateChirpReference(TARBWave &wave, double startHz, double endHz, double clockHz) {
  using namespace synthesis;
  const ChirpPlan plan = PlanChirp(startHz, endHz, clockHz);
  TARBWave result;
  uint16_t *codes = result.SetLength(plan.count);
  double phase = 0;
  for (uint32_t i = 0; i < plan.count; ++i) {
    const double t = SampleTime(i, plan.count);
    phase = Advance(phase, Increment(t, plan.sweepStep, plan.baseStep));
    CheckPhase(phase);
    codes[i] = Code(phase, t);
  }
  wave = result;
}
