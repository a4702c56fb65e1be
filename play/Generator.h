// Test signals computed as they play, in bounded memory: a sine at a level in dBFS (a
// full-scale sine is 0 dBFS, amplitude 32768 codes), exactly rounded (half to even) from
// a long-double evaluation, optionally coherent with its record and with triangular
// dither of +-1 LSB before the rounding.
#ifndef PLAY_GENERATOR_H
#define PLAY_GENERATOR_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Source.h"

namespace play {

struct SinePlan {
  double hz = 0;         // the frequency played
  int64_t samples = 0;   // a pass
  int64_t cycles = 0;    // coherent: whole (and prime) cycles in the pass; 0 otherwise
};

// The sine's pass: seconds long at rate; coherent, a record of record samples (by default
// the duration rounded to a power of two) holding the prime number of cycles nearest hz,
// so that looping it is seamless. Throws InputError for what cannot be played: hz at or
// above half the rate, no samples, no prime number of cycles below half the record.
SinePlan PlanSine(double hz, double rate, double seconds, std::optional<int64_t> record, bool coherent);

// Its codes; with dither, seeded so that a run can be repeated code for code.
std::unique_ptr<Source> SineSource(const SinePlan &plan, double rate, double levelDbfs, bool dither, uint64_t seed);

// The code of sample n of the plan, without dither: the definition the source follows.
uint16_t SineCode(const SinePlan &plan, double rate, double levelDbfs, int64_t n, long double dither = 0);

} // namespace play

#endif
