// The test signals' codes a block at a time, in double arithmetic, with the vectorised
// loops built for each of vectors::InstructionSet. A tone's value comes with a bound on
// its error: the codes whose value lies within that margin of a rounding tie (or a square
// wave's phase within its margin of an edge) are marked, for the caller to work out in
// long double as the definition does.
#ifndef PLAY_SIGNALBLOCKS_H
#define PLAY_SIGNALBLOCKS_H

#include <cstdint>

namespace play {

inline constexpr uint32_t kSignalBlock = 1024;  // samples at most in a block

// SplitMix64 of a counter: the same for sample n whichever piece or pass reads it.
constexpr uint64_t Mixed(uint64_t seed, uint64_t n) {
  uint64_t z = seed + (n + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The turns of a tone at sample j of the block: start + step j + curve j^2, or, with a
// growth table, start + step growth[j].
struct TonePhase {
  double start = 0, step = 0, curve = 0;
  double weight = 0;  // its sine's amplitude in codes
  const double *growth = nullptr;
};

// Pink noise's rows, held from block to block: each a Gaussian value in units of 2^-32,
// so that their running sum is exact.
struct PinkRows {
  static constexpr int kRows = 16;
  int64_t rows[kRows] = {};
  int64_t sum = 0;
};

struct BlockWork {
  enum class Values { kTones, kSquare, kConstant, kWhite, kPink } values = Values::kTones;
  TonePhase tones[2];
  int toneCount = 1;
  double constant = 0;     // kConstant's value; kSquare's amplitude
  double edgeMargin = 0;   // kSquare: turns from an edge within which a sample is marked
  double tieMargin = -1;   // codes from a tie within which a sample is marked; < 0: none
  uint64_t first = 0;      // the block's first sample
  uint64_t noiseSeed = 0;
  double noiseScale = 0;   // codes per standard deviation
  PinkRows *pink = nullptr;
  bool dither = false;     // triangular, +-1 LSB
  uint64_t ditherSeed = 0;
};

// The n codes of the block; marks those to work out again in redo (1, else 0) and says
// whether there are any. The build of the widest instruction set available.
bool FillBlock(const BlockWork &work, uint32_t n, uint16_t *codes, int64_t *redo);

} // namespace play

#endif
