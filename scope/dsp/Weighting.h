// Frequency weightings of a spectrum, and the power a band of it holds: what noise
// figures are read from where no tone is (an idle output) or through a weighting
// (IEC 61672's A-curve, as AES17 applies it to dynamic range and idle noise).
#ifndef SCOPE_DSP_WEIGHTING_H
#define SCOPE_DSP_WEIGHTING_H

#include "Spectrum.h"

namespace dsp {

enum class Weighting { kNone, kA };
const char *Name(Weighting weighting);  // "none", "A"

// The weighting's gain in power at hz: IEC 61672-1's A-curve, 1 at 1 kHz.
double WeightingPower(Weighting weighting, double hz);

// The spectrum with every bin weighted, relative to the weighting at referenceHz (the
// tone's, so that the tone keeps its power and only what lies around it is weighted).
PowerSpectrum Weighted(const PowerSpectrum &spectrum, Weighting weighting, double referenceHz);

// The power the spectrum's band holds, relative to full scale as its bins are (a
// full-scale sine: 1), the bin at 0 Hz (the offset) left out.
double BandPower(const PowerSpectrum &spectrum);

} // namespace dsp

#endif
