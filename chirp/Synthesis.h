// The frequency scale of the sliders and the chirp that the board plays.
// Pure computations: no window, no device, no state.
#ifndef SYNTHESIS_H
#define SYNTHESIS_H

#include <cstdint>
#include <stdexcept>

#include "WaveStorage.h"

// The code of the chirp's zero: the middle of the converter's 0 to 65534 swing.
inline constexpr uint16_t kChirpCentreCode = 32767;

// A chirp that cannot be computed: a division by zero, an overflow or an invalid
// operation in its arithmetic, or more samples than the board takes in one call.
class ChirpError : public std::domain_error {
public:
  using std::domain_error::domain_error;
};

// Frequency in hertz of a slider position: 27.5 Hz times 2^(position / 12).
double NoteFrequency(int32_t position);

// Fills wave with a quarter second of chirp at clockHz gliding from startHz to endHz.
// Throws ChirpError instead of producing infinities, NaNs or garbage codes.
void GenerateChirp(TARBWave &wave, double startHz, double endHz, double clockHz);

// The same chirp evaluated sample by sample in the plainest way: the definition the
// fast path must match code for code. Kept for tests and benchmarks.
void GenerateChirpReference(TARBWave &wave, double startHz, double endHz, double clockHz);

#endif
