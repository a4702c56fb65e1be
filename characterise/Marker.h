// The short marker played before and after each stimulus on a digitiser of its own
// clock: found in the recording by cross-correlation, it says where the stimulus lies
// (the latency) and how far apart the two clocks run.
#ifndef CHARACTERISE_MARKER_H
#define CHARACTERISE_MARKER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "Spectrum.h"

namespace bench {

// A Hann-windowed linear chirp of kMarkerSeconds, from 1 kHz up to 8 kHz (less at low
// rates): within any sound card's band, and sharp in correlation.
constexpr double kMarkerSeconds = 0.02;
// Its value at seconds from its start, as a fraction of full scale (0 outside it), for
// the lower of the two rates it is played and recorded at.
double MarkerAt(double seconds, double lowerRate);
// Its samples at rate.
std::vector<double> MarkerSamples(double rate, double lowerRate);

struct Found {
  double at = 0;         // the marker's first sample in the recording, between samples
  double match = 0;      // the normalised correlation there, 0 to 1
};
// Where the marker starts in samples [from, to) of a recording at rate, when it is there
// (a match of kLeastMatch or more, either polarity): the first, of several as good.
constexpr double kLeastMatch = 0.5;
std::optional<Found> FindMarker(const dsp::SampleReader &read, int64_t from, int64_t to, double rate, double lowerRate);

// What two markers found say: the recording's samples per code, as the clocks run,
// against its nominal, in parts per million.
double ClockPpm(double first, double second, double codesApart, double samplesPerCode);

} // namespace bench

#endif
