// Test signals computed as they play, in bounded memory: a sine (coherent with its
// record on request), two tones, a linear or exponential sweep, white or pink noise, a
// square wave, a constant code. Levels in dBFS: a full-scale sine (amplitude 32768 codes)
// is 0 dBFS. Each code is its definition evaluated in long double, with triangular dither
// of +-1 LSB before the rounding if asked, rounded half to even and clipped to 16 bits.
#ifndef PLAY_GENERATOR_H
#define PLAY_GENERATOR_H

#include <CaptureFormat.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Source.h"

namespace play {

struct Signal {
  enum class Kind { kSine, kTwoTone, kSweep, kNoise, kSquare, kDc } kind = Kind::kSine;
  double hz = 0, hz2 = 0;   // sine, square: hz; two tones and a sweep: hz and hz2
  double ratio = 1;         // two tones: the first's amplitude over the second's
  bool logSweep = false;    // exponential, not linear
  bool pink = false;        // noise: pink (-3 dB an octave), not white
  int dcCode = capture::kZeroSampleCode;
  double levelDbfs = -1;    // the peak's level (the two tones' sum's); noise: its rms level
};

struct SignalPlan {
  int64_t samples = 0;   // a pass
  double hz = 0;         // the sine's frequency played
  int64_t cycles = 0;    // a coherent sine: whole (and prime) cycles in the pass; 0 otherwise
};

// The pass of seconds at rate; for a coherent sine, a record of record samples (by default
// the duration rounded to a power of two) holding the prime number of cycles nearest its
// frequency, so that looping it is seamless. Throws InputError for what the board cannot
// play: a frequency at or above half the rate, no samples, no prime number of cycles
// below half the record.
SignalPlan PlanSignal(const Signal &signal, double rate, double seconds, std::optional<int64_t> record, bool coherent);

// Its codes; noise and dither seeded, so that a run can be repeated code for code.
std::unique_ptr<Source> SignalSource(const Signal &signal, const SignalPlan &plan, double rate, bool dither, uint64_t seed);

} // namespace play

#endif
