// What the scope has in view, as a value, and how it moves: no window, no drawing.
#ifndef SCOPE_VIEW_VIEW_H
#define SCOPE_VIEW_VIEW_H

#include <algorithm>
#include <cmath>

#include "Spectrum.h"
#include "Trace.h"

namespace scope {

// How the waveform's vertical axis is labelled: values (codes, or float samples), signed
// samples (code - zero), fractions of full scale, the level of a sample of that size in
// dBFS, or volts (where the file says what its full scale stands for).
enum class Axis { kCodes, kSigned, kFraction, kDbfs, kVolts };
// The axis after this one for values of format.
Axis NextAxis(Axis axis, const SampleFormat &format);

// What is in view: a stretch of the file, in seconds; the values (see SampleFormat) from
// lowCode to highCode up the waveform; the spectrogram's band from 0 Hz up to topHz (0, or anything above
// it: the file's Nyquist frequency) and its range of levels; and the two cursors (NaN:
// not placed).
struct View {
  double from = 0, to = 1;
  double topHz = 0;
  double lowCode = 0, highCode = 65535;
  SampleFormat format;  // of the values shown
  Axis axis = Axis::kCodes;
  double cursorA = NAN, cursorB = NAN;
  bool spectrum = false;  // the lower part: the measured span's spectrum, not the spectrogram
  double lowDb = -120, highDb = 0;  // the spectrogram's colours run from lowDb to highDb
  double triggerAt = NAN, triggerLevel = NAN;  // the trigger shown, in seconds and codes (NaN: none)
  dsp::SpectrumSettings analysis;  // how the measured span's spectrum is taken
  bool maxHold = false;            // the spectrum plot: the strongest of each bin, not the average
  double markerHz = NAN;           // the spectrum's marker (NaN: none)
  double deltaHz = NAN, deltaDb = NAN;  // the delta marker: where it was placed, and the level there
  double Length() const { return to - from; }
  // The span measured: between the cursors when both are placed, else the view.
  double MeasuredFrom() const { return std::isfinite(cursorA) && std::isfinite(cursorB) ? std::min(cursorA, cursorB) : from; }
  double MeasuredTo() const { return std::isfinite(cursorA) && std::isfinite(cursorB) ? std::max(cursorA, cursorB) : to; }
};

// The narrowest band the spectrogram shows.
constexpr double kLowestTopHz = 10;
// The top of the spectrogram's band for file: topHz within kLowestTopHz and the
// Nyquist frequency.
double TopHz(const Trace &trace, View view);

// The view showing from to to (seconds) of the trace: at least eight samples, at most
// the whole trace, kept within it.
View Shown(View view, double from, double to, const Trace &trace);
// Values low to high up the waveform, four codes at least, within the codes there are
// (floats: within twice full scale).
View WithCodes(View view, double low, double high);
// The view of values of format: all of them up the waveform, when they are another format's.
View WithFormat(View view, const SampleFormat &format);
// The spectrogram's band scaled by factor, between 100 Hz and the Nyquist frequency.
View WithBand(View view, double factor, const Trace &trace);
// The spectrogram's darkest and brightest levels moved by those steps, 10 dB apart or
// more, within -200 and +20 dB.
View WithLevels(View view, double lowStep, double highStep);
// The view of that length ending at the trace's newest sample (or from its start, while
// it is shorter), moved by whole columns of the length over columns, so that a
// spectrogram drawn across that many computes only the new ones.
View Newest(View view, double length, const Trace &trace, int columns);
// A length zoomed to while following: at least eight samples, at most the whole trace.
double FollowedLength(double length, const Trace &trace);

} // namespace scope

#endif
