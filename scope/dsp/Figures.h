// The figures a converter's datasheet states, as IEEE Std 1241 defines them, from a
// spectrum with a tone: the fundamental, harmonics 2 to 10 where they fold
// within the band, THD, THD+N, SINAD, ENOB, SNR, SFDR and the noise density; and, as a
// cross-check in time, the SINAD of a four-parameter sine fit. Of two tones, their
// intermodulation as SMPTE or CCIF measure it.
#ifndef SCOPE_DSP_FIGURES_H
#define SCOPE_DSP_FIGURES_H

#include <cmath>
#include <optional>
#include <vector>

#include "SineFit.h"
#include "Spectrum.h"

namespace dsp {

enum class Verdict {
  kTone,        // a tone holds half the band's power, or stands 20 dB clear of the noise beside it: the figures below hold
  kTwoTones,    // two tones that are not each other's harmonics: their intermodulation
  kSweep,       // a tone whose frequency moves over the span: where it starts and ends
  kOutsideBand, // a tone outside the band the figures count: its frequency and level alone
  kNoTone,      // power, but no tone that stands clear of the rest (noise, several tones)
  kNoSignal,    // nothing but an offset
  kTooFew,      // fewer samples than the smallest spectrum
};
const char *Name(Verdict verdict);         // a word for scripts: "tone", "no_tone", ...
const char *Sentence(Verdict verdict);     // for people

struct Harmonic {
  int order = 0;
  double hz = 0;       // where it folds within the band
  double dbc = -INFINITY;
  bool measured = false;  // false: outside the band, or under the fundamental's or the offset's lobe
};

// Intermodulation of a low and a high tone. SMPTE's pair (the low tone 4 times the high
// one's amplitude, or more: 60 Hz and 7 kHz): the sidebands high ± n low (n = 1 to 3), rms,
// over the high tone. CCIF's (IEC 60268-3's difference-frequency pair, equal: 19 and
// 20 kHz): the second order product (high - low) and the third (2 low - high, 2 high -
// low), each over the sum of the two tones' amplitudes; the two of the third order add
// as amplitudes, as IEC 60268-3's difference-frequency distortion sums them. The total:
// the three products' rms over the same sum.
// A product counts where it stands clear of the noise in its bins. A figure whose products
// under the noise could raise it by more than 0.5 dB is NaN, and below...Db says the most it
// can be: below the noise, under that.
struct Intermodulation {
  bool smpte = false;
  double lowHz = 0, lowDbfs = -INFINITY, highHz = 0, highDbfs = -INFINITY;
  double imdDb = -INFINITY, imdPercent = 0;  // all the products
  double d2Db = -INFINITY, d3Db = -INFINITY;  // CCIF's by order
  double imdBelowDb = NAN, d2BelowDb = NAN, d3BelowDb = NAN;
};

struct Figures {
  Verdict verdict = Verdict::kTooFew;
  double hz = 0, dbfs = -INFINITY;  // the fundamental
  double dc = 0;                    // the offset, in fractions of full scale
  std::vector<Harmonic> harmonics;  // orders 2 to 10
  double thdDb = -INFINITY, thdPercent = 0;
  double thdNDb = -INFINITY, thdNPercent = 0;
  double sinadDb = INFINITY, snrDb = INFINITY;
  double enob = 0;        // of the band: its noise and distortion over an ideal quantiser's in the band
  double enobSinad = 0;   // (SINAD - 1.76) / 6.02, as datasheets quote it at the level measured
  double sfdrDbc = INFINITY, sfdrDbfs = INFINITY, spurHz = NAN;
  int spurHarmonic = 0;             // the spur's order when it is a harmonic, else 0
  double noiseDbfsPerHz = -INFINITY;
  double fitSinadDb = NAN;          // the sine fit's, of the whole band; NaN when the band is narrower or no fit was made
  double sweepFromHz = NAN, sweepToHz = NAN;  // where a sweep starts and ends
  Intermodulation intermodulation;  // of two tones
};

// Of bits: the resolution an ideal quantiser's noise is measured against for ENOB.
// fit: the sine fit of the same samples, from which the fundamental's frequency and
// level are taken when it is given.
Figures FiguresOf(const PowerSpectrum &spectrum, const std::optional<SineFit> &fit, int bits);

// The fundamental's frequency in cycles per sample as the spectrum shows it, for the fit
// to start from; 0 when the spectrum holds no single dominant tone.
double ToneGuess(const PowerSpectrum &spectrum);

// The spectrum of samples [first, end) at rate, dc their mean, and its figures, the
// tone fitted in time where there is one. With an automatic size, a span that is a
// power of two and holds whole cycles of the tone (within 1e-6) is taken in one
// transform, so that it is coherent; and a tone near 0 Hz gets bins enough to stand
// clear of the offset's lobe, as far as the span allows.
struct SpanFigures {
  PowerSpectrum spectrum;
  Figures figures;
};
SpanFigures MeasureSpan(const SampleReader &read, int64_t first, int64_t end, double rate, double dc,
                        const SpectrumSettings &settings, int bits);

} // namespace dsp

#endif
