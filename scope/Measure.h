// What an engineer reads off a stretch of the board's output: levels from the trace's
// pyramid (in proportion to the pixels, not the samples), and a magnitude spectrum
// averaged over Hann-windowed segments (Welch), with its peak, floor and spurious-free
// dynamic range. Levels in dBFS as AES17 defines them: a full-scale sine reads 0 dBFS.
#ifndef SCOPE_MEASURE_H
#define SCOPE_MEASURE_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "Trace.h"

namespace scope {

struct Levels {
  int64_t samples = 0;
  uint16_t lowest = 0, highest = 0;  // codes
  double mean = 0;                   // in codes: the DC offset
  double rms = 0;                    // of the samples (code - 32768), in codes
  double rmsDbfs = -INFINITY;
};
// Exactly, of samples [first, end): the pyramid inside, the codes at the edges.
Levels MeasureLevels(const Trace &trace, int64_t first, int64_t end);

struct Spectrum {
  double binHz = 0;
  std::vector<double> dbfs;  // per bin: a sine's level where one sits on the bin
  double peakHz = 0, peakDbfs = -INFINITY;  // the strongest tone, its lobe's power in one
  double floorDbfs = -INFINITY;             // the median bin
  double sfdrDb = 0;                        // the peak over the strongest other tone
  double bandHz = 0;                        // the smallest round band with 99.9 % of the energy
};
// Welch over samples [first, end), segments of segment samples with half overlap, at
// most maxSegments of them spread over the stretch.
Spectrum MeasureSpectrum(const Trace &trace, int64_t first, int64_t end, int segment = 8192, int maxSegments = 2048);

} // namespace scope

#endif
