// The steps of one chirp sample, shared by the plain evaluation and the fast path.
#ifndef SYNTHESISDETAIL_H
#define SYNTHESISDETAIL_H

#include <cstdint>
#include <vector>

#include <InstructionSets.h>

namespace synthesis {

// 2pi as the 80-bit constant the chirp is defined with.
inline constexpr long double kTwoPi = 6.283185307179586477L;

struct ChirpPlan {
  uint32_t count = 0;    // samples
  double baseStep = 0;   // phase step at t = 0, radians per sample
  double sweepStep = 0;  // change of the phase step over the whole chirp
};

// Checks the arguments and works out the sample count and phase steps; throws ChirpError.
ChirpPlan PlanChirp(double startHz, double endHz, double clockHz);

// One step each of the definition, in 80-bit arithmetic, each stored as its type says.
double SampleTime(uint32_t i, uint32_t count);
double Increment(double t, double sweepStep, double baseStep);
double Advance(double phase, double increment);
uint16_t Code(double phase, double t);

// Throws ChirpError when the running phase has overflowed.
void CheckPhase(double phase);

// The running phase of every sample as the fast chirp computes it, for checking it
// sample by sample against the 80-bit steps; empty where the fast path does not apply.
// (Its times and increments are mostly never formed as doubles: only their rounding
// onto the phase's grid is.)
std::vector<double> FastChirpPhases(double startHz, double endHz, double clockHz);

// The fast chirp is built for each of vectors::InstructionSet.
using vectors::InstructionSet;
// Makes the fast chirp use this one (it must be among vectors::Available()); by
// default, the widest.
void UseInstructionSet(InstructionSet set);

} // namespace synthesis

#endif
