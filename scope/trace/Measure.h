// What an engineer reads off a stretch of the board's output: levels from the trace's
// pyramid (in proportion to the pixels, not the samples), and the spectrum engine's
// figures. Levels in dBFS as AES17 defines them: a full-scale sine reads 0 dBFS.
#ifndef SCOPE_MEASURE_H
#define SCOPE_MEASURE_H

#include <CaptureFormat.h>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FigureTable.h"
#include "Figures.h"
#include "Spectrum.h"
#include "Trace.h"

namespace scope {

// Values as the trace holds them (see SampleFormat): codes, or float samples.
struct Levels {
  int64_t samples = 0;
  double lowest = 0, highest = 0;
  double mean = 0;                   // the DC offset, as a value
  double rms = 0;                    // of the samples (value - zero), in values
  double rmsDbfs = -INFINITY;
  double acRms = 0, acRmsDbfs = -INFINITY;  // the same, the mean taken out
  double peakDbfs = -INFINITY;              // the sample farthest from the middle, as a sine's peak
  double crestDb = 0;                       // that sample over the RMS
  int64_t atRails = 0;                      // samples at the lowest or highest code, or at or beyond full scale
};
// Exactly, of samples [first, end): the pyramid inside, the values at the edges.
Levels MeasureLevels(const Trace &trace, int64_t first, int64_t end);

// The samples [first, end) of the span from time from to time to, within the trace: one
// rounding for every caller.
std::pair<int64_t, int64_t> SamplesOf(const Trace &trace, double from, double to);
// The same within samples at rate, before any is read.
std::pair<int64_t, int64_t> SamplesOf(int rate, double from, double to, int64_t samples);

struct Analysis {
  SampleFormat format;         // of the values measured
  int64_t first = 0, end = 0;  // the samples measured
  int64_t asked = 0;           // the samples of the span asked for: more than measured when cut short
  Levels levels;
  dsp::PowerSpectrum spectrum;
  dsp::PowerSpectrum detail;  // the plot's own, finer, where the narrow band it shows needs it (else empty)
  dsp::Figures figures;
  double occupiedHz = 0;  // see dsp::OccupiedBand
};
// Everything measured of samples [first, end), of at most most samples from first.
Analysis Analyse(const Trace &trace, int64_t first, int64_t end, const dsp::SpectrumSettings &settings,
                 int64_t most = INT64_MAX);

// One figure as scripts read it: "name value unit", the value a number or a word.
struct Reading {
  std::string name;
  double value = NAN;
  std::string unit;
  std::string word;  // the value, when it is a word: then value is NaN
};
// Every figure of an analysis of a trace at rate, in one order for --measure, its JSON
// and the spectrum's CSV: levels, how the spectrum was taken, the verdict, and the tone's
// figures where there is one.
std::vector<Reading> Readings(const Analysis &analysis, int rate, bool maxHold);
// "name value unit", the number with ten significant digits.
std::string LineOf(const Reading &reading);

} // namespace scope

#endif
