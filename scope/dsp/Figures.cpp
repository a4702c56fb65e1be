#include "Figures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>

#include "Units.h"

namespace dsp {

namespace {

constexpr double kDominant = 0.5;    // of the band's power, the share a single tone holds at least
constexpr double kClearly = 100;     // or its peak over the noise beside it (20 dB): a tone however weak
constexpr double kNoPower = 1e-24;   // -240 dBFS: rounding, not a signal
constexpr int kHighestHarmonic = 10;
// Of the fundamental's power, the most a harmonic holds where the two are nearly all of a
// wave (-5 dB): a half-wave rectified sine's second is 7.4 dB down, a square's third 9.5.
constexpr double kStrongestHarmonic = 0.316;

// Bins lo to hi, both included.
struct Lobe {
  int lo = 0, hi = -1;
  bool Holds(int k) const { return k >= lo && k <= hi; }
};

// What the figures are taken from: the bins of the band (or of the whole spectrum), 0 Hz
// left out (it holds the offset), and the window's lobe width.
class Bins {
public:
  explicit Bins(const PowerSpectrum &s, bool whole = false)
      : s_(s), last_(static_cast<int>(s.mean.size()) - 1), lobe_(LobeBins(s.settings.window)),
        lo_(whole ? std::min(1, last_) : std::clamp(static_cast<int>(std::ceil(s.settings.bandLow / s.binHz - 1e-9)), 1, std::max(1, last_))),
        hi_(whole ? last_ : std::clamp(static_cast<int>(std::floor(s.settings.bandHigh / s.binHz + 1e-9)), 0, last_)) {
    if (hi_ < lo_) return;
    std::vector<double> band(s.mean.begin() + lo_, s.mean.begin() + hi_ + 1);
    std::nth_element(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2), band.end());
    median_ = band[band.size() / 2];
  }

  int Low() const { return lo_; }
  int High() const { return hi_; }
  // Whether the peak at bin k stands 20 dB or more above the noise beside it: the median
  // of the bins within a few lobes on either side, clear of its lobe and of the offset's
  // (a floor that slopes, as pink noise's does, is not taken for a tone).
  bool StandsClear(int k) const { return Height(k) >= kClearly * Beside(k); }
  // The median of those bins; infinite where there are none.
  double Beside(int k) const {
    const int width = 3 * lobe_ + 8, from = std::max(lo_, Dc().hi + 1);
    std::vector<double> beside;
    for (int j = std::max(from, k - lobe_ - width); j <= std::min(hi_, k + lobe_ + width); ++j)
      if (std::abs(j - k) > lobe_) beside.push_back(s_.mean[static_cast<std::size_t>(j)]);
    if (beside.empty()) return INFINITY;
    std::nth_element(beside.begin(), beside.begin() + static_cast<std::ptrdiff_t>(beside.size() / 2), beside.end());
    return beside[beside.size() / 2];
  }
  Lobe LobeAt(int k, int halfWidth) const { return {std::max(1, k - halfWidth), std::min(last_, k + halfWidth)}; }
  Lobe LobeAt(int k) const { return LobeAt(k, lobe_); }
  // The main lobe of a tone of that power at hz, and its skirt: as far as the window's
  // leakage of it stays above a hundredth of the noise's bins (the median bin of the
  // band), and the bins there show it. A tone on a bin leaks nothing; one between bins,
  // through a rectangular window, far.
  Lobe SkirtAt(double hz, double power) const {
    const int k = Nearest(hz);
    // Below -190 dB of the tone (the default window's sidelobes) no leakage counts.
    const double off = hz / s_.binHz - k, floor = std::max(0.01 * median_, 1e-19 * power);
    // The tone's frequency is known to a small part of a bin, not exactly.
    const auto leaks = [&](double distance) { return power * std::max(Leakage(s_.settings.window, distance), Leakage(s_.settings.window, distance + 1e-5)); };
    // Leakage that the bin holds not a tenth of is not there: the tone is nearer its bin
    // than that allowance, as in a coherent record whose rounding repeats with the tone,
    // which leaves the bins between its harmonics all but empty. Leakage under a hundredth
    // of what the bin holds is lost in it: noise that rises near the tone is not taken.
    const auto leaksInto = [&](int bin, double distance) {
      const double leak = leaks(distance);
      if (!(leak > floor) || bin < 0 || bin > last_) return false;
      const double held = s_.mean[static_cast<std::size_t>(bin)];
      return held >= 0.1 * leak && leak >= 0.01 * held;
    };
    int d = lobe_;
    while (d < last_ && (leaksInto(k + d + 1, d + 1 - off) || leaksInto(k - d - 1, d + 1 + off))) ++d;
    return LobeAt(k, d);
  }
  int Nearest(double hz) const { return std::clamp(static_cast<int>(std::lround(hz / s_.binHz)), 0, last_); }
  // Power in the bins of the band from lo to hi, those marked taken left out.
  double Power(Lobe lobe, const std::vector<char> &taken) const {
    double sum = 0;
    for (int k = std::max(lobe.lo, lo_); k <= std::min(lobe.hi, hi_); ++k)
      if (!taken[static_cast<std::size_t>(k)]) sum += s_.mean[static_cast<std::size_t>(k)];
    return sum / s_.enbwBins;
  }
  // A bin's height as a peak: the bins at 0 Hz and half the rate have no mirror image,
  // and hold half of what a tone on them would give another bin.
  double Height(int k) const { return s_.mean[static_cast<std::size_t>(k)] * (k == 0 || k == last_ ? 2 : 1); }
  // The highest bin of the band not taken; -1 when there is none.
  int Strongest(const std::vector<char> &taken) const {
    int best = -1;
    for (int k = lo_; k <= hi_; ++k)
      if (!taken[static_cast<std::size_t>(k)] && (best < 0 || Height(k) > Height(best))) best = k;
    return best;
  }
  // Where the peak at bin k lies, in Hz: between its neighbours by the parabola through
  // their logarithms (a window's main lobe is near a Gaussian); a peak on 0 Hz or half the
  // rate, on it.
  double PeakHz(int k) const {
    if (k <= 0 || k >= last_) return k * s_.binHz;
    const double a = Height(k - 1), b = Height(k), c = Height(k + 1);
    if (!(a > 0 && b > 0 && c > 0)) return k * s_.binHz;
    const double la = std::log(a), lb = std::log(b), lc = std::log(c), curve = la - 2 * lb + lc;
    const double offset = curve < 0 ? std::clamp(0.5 * (la - lc) / curve, -0.5, 0.5) : 0;
    return (k + offset) * s_.binHz;
  }
  // The window's leakage of a tone of that power at hz into the bins of the band not
  // taken, as their mean: what of them is the tone's, not noise.
  double LeakagePerBin(double hz, double power, const std::vector<char> &taken) const {
    if (hi_ < lo_) return 0;
    std::vector<double> leaks(static_cast<std::size_t>(hi_ - lo_ + 1));
    LeakageInto(s_.settings.window, hz / s_.binHz, lo_, hi_, leaks.data());
    double sum = 0;
    int count = 0;
    for (int k = lo_; k <= hi_; ++k)
      if (!taken[static_cast<std::size_t>(k)]) {
        sum += power * leaks[static_cast<std::size_t>(k - lo_)];
        ++count;
      }
    return count > 0 ? sum / count / s_.enbwBins : 0;
  }
  // The bins holding an offset: 0 Hz and its lobe.
  Lobe Dc() const { return {0, std::min(lobe_, last_)}; }
  // The mean power of the bins of the band not taken, and how many there are.
  std::pair<double, int> NoisePerBin(const std::vector<char> &taken) const {
    double sum = 0;
    int count = 0;
    for (int k = lo_; k <= hi_; ++k)
      if (!taken[static_cast<std::size_t>(k)]) {
        sum += s_.mean[static_cast<std::size_t>(k)];
        ++count;
      }
    return {count > 0 ? sum / count / s_.enbwBins : 0, count};
  }
  // A lobe's power above the noise under it (perBin for a bin), the bins taken left out;
  // then taken, so that a lobe shared with another counts once.
  double Above(Lobe lobe, std::vector<char> &taken, double perBin) const {
    int fresh = 0;
    for (int k = std::max(lobe.lo, lo_); k <= std::min(lobe.hi, hi_); ++k) fresh += taken[static_cast<std::size_t>(k)] ? 0 : 1;
    const double power = std::max(0.0, Power(lobe, taken) - perBin * fresh);
    Take(lobe, taken);
    return power;
  }
  void Take(Lobe lobe, std::vector<char> &taken) const {
    for (int k = lobe.lo; k <= lobe.hi; ++k) taken[static_cast<std::size_t>(k)] = 1;
  }

private:
  const PowerSpectrum &s_;
  int last_, lobe_, lo_, hi_;
  double median_ = 0;
};

struct Tone {
  int bin = -1;
  Lobe lobe;
  double power = 0, hz = 0;
};

// The strongest tone of the band (or the strongest within a lobe of nearHz), and the
// band's power.
Tone StrongestTone(const Bins &bins, const std::vector<char> &taken, double &bandPower, double nearHz = 0) {
  bandPower = bins.Power({bins.Low(), bins.High()}, taken);
  Tone tone;
  if (nearHz > 0) {
    std::vector<char> away(taken.size(), 1);
    const Lobe near = bins.LobeAt(bins.Nearest(nearHz));
    for (int k = near.lo; k <= near.hi; ++k) away[static_cast<std::size_t>(k)] = taken[static_cast<std::size_t>(k)];
    tone.bin = bins.Strongest(away);
  } else {
    tone.bin = bins.Strongest(taken);
  }
  if (tone.bin < 0) return tone;
  tone.lobe = bins.LobeAt(tone.bin);
  tone.power = bins.Power(tone.lobe, taken);
  tone.hz = bins.PeakHz(tone.bin);
  return tone;
}

// Where a harmonic of hz lands in a spectrum sampled at rate.
double Folded(double hz, double rate) {
  const double f = std::fmod(std::abs(hz), rate);
  return f > rate / 2 ? rate - f : f;
}

// What the band holds: one tone, two, or neither; and the tones.
struct Classified {
  Verdict verdict = Verdict::kNoSignal;
  Tone first, second;
};

Classified Classify(const Bins &bins, const PowerSpectrum &s) {
  Classified c;
  std::vector<char> taken(s.mean.size(), 0);
  double band = 0;
  c.first = StrongestTone(bins, taken, band, s.settings.toneHz);
  if (c.first.bin < 0 || !(band > kNoPower)) return c;
  const bool clear = bins.StandsClear(c.first.bin);
  if (s.settings.toneHz > 0) {
    // The tone asked for, whatever else is there, where it stands above the noise.
    c.verdict = clear || c.first.power >= kDominant * band ? Verdict::kTone : Verdict::kNoTone;
    return c;
  }
  // A second tone 20 dB below the band's power or more, the two of them nearly all of it,
  // and not a harmonic of the first. One as strong as no harmonic is, on a harmonic's
  // place, is a tone of its own: 20 kHz, 19 kHz's fourth folded at 48 and 96 kHz.
  bins.Take(bins.SkirtAt(c.first.hz, c.first.power), taken);
  double rest = 0;
  c.second = StrongestTone(bins, taken, rest);
  bool harmonic = false;
  for (int order = 2; order <= kHighestHarmonic && c.second.power < kStrongestHarmonic * c.first.power; ++order)
    harmonic = harmonic || std::abs(Folded(order * c.first.hz, s.rate) - c.second.hz) <= LobeBins(s.settings.window) * s.binHz;
  if (c.second.bin >= 0 && !harmonic && c.second.power >= 0.01 * band && c.first.power + c.second.power >= 0.9 * band)
    c.verdict = Verdict::kTwoTones;
  else
    c.verdict = c.first.power >= kDominant * band || clear ? Verdict::kTone : Verdict::kNoTone;
  return c;
}

// Where the band's strongest bin is but the skirt or a harmonic of a tone beyond the
// band's edges, that tone: found over the whole spectrum.
std::optional<Tone> ToneOutside(const PowerSpectrum &s, const Classified &inBand) {
  if (inBand.first.bin < 0) return std::nullopt;
  const Bins whole(s, true);
  const Classified c = Classify(whole, s);
  const bool outside = c.first.hz < s.settings.bandLow || c.first.hz > s.settings.bandHigh;
  if (c.verdict != Verdict::kTone || !outside) return std::nullopt;
  bool its = whole.SkirtAt(c.first.hz, c.first.power).Holds(inBand.first.bin);
  for (int order = 2; order <= kHighestHarmonic; ++order)
    its = its || std::abs(Folded(order * c.first.hz, s.rate) - inBand.first.hz) <= LobeBins(s.settings.window) * s.binHz;
  return its ? std::optional{c.first} : std::nullopt;
}

// An intermodulation product's power where it stands clear of the noise in its bins, and
// the most it can hold: the same where it stands clear, else the least a product needs to
// stand clear of noise such as that beside it, as far as it may fall between bins and the
// noise in its bin work against it.
struct Product {
  double power = 0, most = 0;
};

// A product stands clear where the highest bin of its lobe is 10 dB over the median of the
// bins beside it: noise alone puts a bin of one transform that high once in a thousand
// (an exponential's tail, its median 0.69 of its mean), of averaged ones far more rarely.
constexpr double kProductClear = 10;
// What products under the noise may add to a figure of those that stand clear, at most,
// for the figure still to be stated as measured.
constexpr double kUnseenShare = 1.0593;  // 10^(0.5 / 20): a ratio of amplitudes

Product ProductAt(const Bins &bins, const PowerSpectrum &s, double hz, std::vector<char> &taken, double perBin) {
  const int k = bins.Nearest(Folded(hz, s.rate));
  if (k < bins.Low() || k > bins.High() || taken[static_cast<std::size_t>(k)]) return {};
  const Lobe lobe = bins.LobeAt(k);
  double highest = 0;
  for (int j = std::max(lobe.lo, bins.Low()); j <= std::min(lobe.hi, bins.High()); ++j)
    if (!taken[static_cast<std::size_t>(j)]) highest = std::max(highest, bins.Height(j));
  // Where the band leaves no bins beside it, the band's noise.
  const double beside = bins.Beside(k), floor = std::isinf(beside) ? perBin * s.enbwBins : beside;
  if (highest >= kProductClear * floor) {
    const double held = bins.Power(lobe, taken), power = bins.Above(lobe, taken, perBin);
    // Clear of the bins beside it, yet not of the band's noise: at most what its bins hold.
    return power > 0 ? Product{power, power} : Product{0, held};
  }
  bins.Take(lobe, taken);
  // Noise of three standard deviations against it, in amplitude, as the averages leave it;
  // half a bin off, the window's scalloping.
  const double clear = std::sqrt(kProductClear) + 3 / std::sqrt(static_cast<double>(std::max<int64_t>(1, s.segments)));
  return {0, clear * clear * floor / Leakage(s.settings.window, 0.5)};
}

// A figure of products, as amplitudes over a reference: measured, of those that stand clear,
// where the rest could not raise it by more than kUnseenShare; else the most it can be.
void StateFigure(double measured, double most, double &db, double &belowDb) {
  if (most <= kUnseenShare * measured) {
    db = 20 * std::log10(measured);
  } else {
    db = NAN;
    belowDb = 20 * std::log10(most);
  }
}

Intermodulation IntermodulationOf(const Bins &bins, const PowerSpectrum &s, const Tone &a, const Tone &b) {
  const Tone &low = a.hz < b.hz ? a : b, &high = a.hz < b.hz ? b : a;
  Intermodulation im;
  im.smpte = low.power >= 8 * high.power;  // SMPTE's pair is 4:1 in amplitude (12 dB), CCIF's equal: 9 dB parts them
  im.lowHz = low.hz;
  im.lowDbfs = Db(low.power);
  im.highHz = high.hz;
  im.highDbfs = Db(high.power);
  std::vector<char> taken(s.mean.size(), 0);
  for (const Tone *t : {&low, &high}) bins.Take(bins.SkirtAt(t->hz, t->power), taken);
  bins.Take(bins.Dc(), taken);
  const double perBin = bins.NoisePerBin(taken).first;
  const auto product = [&](double hz) { return ProductAt(bins, s, hz, taken, perBin); };
  double ratio = 0, mostRatio = 0;
  if (im.smpte) {
    Product sidebands;
    for (int n = 1; n <= 3; ++n)
      for (const Product &p : {product(high.hz - n * low.hz), product(high.hz + n * low.hz)}) {
        sidebands.power += p.power;
        sidebands.most += p.most;
      }
    ratio = std::sqrt(sidebands.power / high.power);
    mostRatio = std::sqrt(sidebands.most / high.power);
  } else {
    const double reference = std::sqrt(low.power) + std::sqrt(high.power);
    const Product second = product(high.hz - low.hz), below = product(2 * low.hz - high.hz), above = product(2 * high.hz - low.hz);
    StateFigure(std::sqrt(second.power) / reference, std::sqrt(second.most) / reference, im.d2Db, im.d2BelowDb);
    StateFigure((std::sqrt(below.power) + std::sqrt(above.power)) / reference, (std::sqrt(below.most) + std::sqrt(above.most)) / reference,
                im.d3Db, im.d3BelowDb);
    ratio = std::sqrt(second.power + below.power + above.power) / reference;
    mostRatio = std::sqrt(second.most + below.most + above.most) / reference;
  }
  StateFigure(ratio, mostRatio, im.imdDb, im.imdBelowDb);
  im.imdPercent = std::isnan(im.imdDb) ? NAN : 100 * ratio;
  return im;
}

} // namespace

const char *Name(Verdict verdict) {
  switch (verdict) {
  case Verdict::kTone: return "tone";
  case Verdict::kTwoTones: return "two_tones";
  case Verdict::kSweep: return "sweep";
  case Verdict::kOutsideBand: return "tone_outside_band";
  case Verdict::kNoTone: return "no_tone";
  case Verdict::kNoSignal: return "no_signal";
  case Verdict::kTooFew: break;
  }
  return "too_few_samples";
}

const char *Sentence(Verdict verdict) {
  switch (verdict) {
  case Verdict::kTone: return "one dominant tone";
  case Verdict::kTwoTones: return "two tones: their intermodulation";
  case Verdict::kSweep: return "a swept tone: no tone figures";
  case Verdict::kOutsideBand: return "a tone outside the band: no figures in the band";
  case Verdict::kNoTone: return "no tone stands clear of the rest: no tone figures";
  case Verdict::kNoSignal: return "no signal: the samples do not change";
  case Verdict::kTooFew: break;
  }
  return "too few samples for a spectrum";
}

double ToneGuess(const PowerSpectrum &spectrum) {
  if (spectrum.Empty()) return 0;
  const Classified c = Classify(Bins(spectrum), spectrum);
  if (const std::optional<Tone> outside = ToneOutside(spectrum, c)) return outside->hz / spectrum.rate;
  return c.verdict == Verdict::kTone ? c.first.hz / spectrum.rate : 0;
}

namespace {

// Whether the figures count the whole spectrum, 0 Hz to half the rate.
bool WholeBand(const PowerSpectrum &s) { return s.settings.bandLow <= 0 && s.settings.bandHigh >= s.rate / 2; }

// The fundamental: fitted in time where the fit found this tone (free of any window),
// else as the spectrum shows it; its frequency, level and offset go into f, and the
// fit's SINAD where the band is whole, as the fit's residual is. Its power.
double Fundamental(const PowerSpectrum &spectrum, const Tone &tone, const std::optional<SineFit> &fit, Figures &f) {
  const bool fitted = fit && std::abs(fit->cyclesPerSample * spectrum.rate - tone.hz) < LobeBins(spectrum.settings.window) * spectrum.binHz &&
                      std::abs(Db(fit->amplitude * fit->amplitude) - Db(tone.power)) < 1;
  f.hz = fitted ? fit->cyclesPerSample * spectrum.rate : tone.hz;
  const double power = fitted ? fit->amplitude * fit->amplitude : tone.power;
  f.dbfs = Db(power);
  if (fitted) f.dc = fit->offset;
  if (fitted && fit->residualPower > 0 && WholeBand(spectrum)) f.fitSinadDb = Db(power / fit->residualPower);
  return power;
}

using HarmonicLobes = std::vector<std::pair<Harmonic, Lobe>>;

// Harmonics 2 to 10 where they fold, and their lobes; measured where they lie in the
// band, clear of the offset and the fundamental's skirt.
HarmonicLobes HarmonicsOf(const Bins &bins, const PowerSpectrum &spectrum, double hz, Lobe skirt) {
  HarmonicLobes lobes;
  for (int order = 2; order <= kHighestHarmonic; ++order) {
    Harmonic h{order, Folded(order * hz, spectrum.rate)};
    const int k = bins.Nearest(h.hz);
    h.measured = k >= bins.Low() && k <= bins.High() && !bins.Dc().Holds(k) && !skirt.Holds(k);
    lobes.emplace_back(h, bins.SkirtAt(h.hz, bins.Height(k)));
  }
  return lobes;
}

// THD, THD+N, SINAD, SNR, ENOB and the noise density from the powers, over a band of
// width Hz that is share of the whole; none of those with noise where no bin of noise was
// left to see it (the window's leakage of the tone covers the band).
void NoiseFigures(Figures &f, double fundamental, double harmonics, double noise, bool noiseSeen, int bits, double width, double share) {
  const double nad = noise + harmonics;
  f.thdDb = Db(harmonics / fundamental);
  f.thdPercent = 100 * std::sqrt(harmonics / fundamental);
  f.thdNDb = Db(nad / fundamental);
  f.thdNPercent = 100 * std::sqrt(nad / fundamental);
  f.sinadDb = -f.thdNDb;
  f.snrDb = Db(fundamental / noise);
  // An ideal quantiser of these bits leaves 1/12 LSB^2, spread evenly to half the rate: the
  // band holds its share; a sample of full scale is 2^(bits-1) LSB.
  f.enob = bits - std::log2(std::sqrt(nad / 2 / share) * std::ldexp(1.0, bits - 1) * std::sqrt(12.0));
  f.enobSinad = (f.sinadDb - 1.76) / 6.02;
  f.noiseDbfsPerHz = Db(noise / width);
  if (!noiseSeen) f.thdDb = f.thdPercent = f.thdNDb = f.thdNPercent = f.sinadDb = f.enob = f.enobSinad = f.snrDb = f.noiseDbfsPerHz = NAN;
}

// The worst spur: the strongest bin outside the fundamental's skirt and the offset's
// lobe, wherever it sits (close to the tone included), named when it is a harmonic.
void Spur(Figures &f, const Bins &bins, std::size_t binCount, Lobe skirt, double fundamental, const HarmonicLobes &lobes) {
  std::vector<char> notSpurs(binCount, 0);
  bins.Take(skirt, notSpurs);
  bins.Take(bins.Dc(), notSpurs);
  const int spur = bins.Strongest(notSpurs);
  if (spur < 0) return;
  const double power = bins.Power(bins.LobeAt(spur), notSpurs);
  f.sfdrDbc = Db(fundamental / power);
  f.sfdrDbfs = -Db(power);
  f.spurHz = bins.PeakHz(spur);
  for (const auto &[h, lobe] : lobes)
    if (h.measured && lobe.Holds(spur) && f.spurHarmonic == 0) f.spurHarmonic = h.order;
}

} // namespace

Figures FiguresOf(const PowerSpectrum &spectrum, const std::optional<SineFit> &fit, int bits) {
  Figures f;
  if (spectrum.Empty()) return f;
  f.dc = spectrum.dc;
  const Bins bins(spectrum);
  const Classified c = Classify(bins, spectrum);
  if (const std::optional<Tone> outside = ToneOutside(spectrum, c)) {
    f.verdict = Verdict::kOutsideBand;
    Fundamental(spectrum, *outside, fit, f);
    return f;
  }
  f.verdict = c.verdict;
  if (f.verdict == Verdict::kTwoTones) f.intermodulation = IntermodulationOf(bins, spectrum, c.first, c.second);
  if (f.verdict != Verdict::kTone) return f;

  const double fundamental = Fundamental(spectrum, c.first, fit, f);
  const Lobe skirt = bins.SkirtAt(f.hz, fundamental);
  std::vector<char> taken(spectrum.mean.size(), 0);
  bins.Take(skirt, taken);
  bins.Take(bins.Dc(), taken);
  HarmonicLobes lobes = HarmonicsOf(bins, spectrum, f.hz, skirt);
  // The noise under what is taken out is that of the bins left, on average; the
  // harmonics are what their lobes hold above it.
  std::vector<char> noiseOnly = taken;
  for (const auto &[h, lobe] : lobes)
    if (h.measured) bins.Take(lobe, noiseOnly);
  auto [perBin, noiseBins] = bins.NoisePerBin(noiseOnly);
  // Beyond the skirt the window's leakage is small beside the noise of each bin, but not
  // always beside all of it (a flat-top's falls 6 dB an octave): it is taken out of the
  // noise where it is a tenth of it or less, and where it is more, no noise is seen.
  const double leaked = noiseBins > 0 ? bins.LeakagePerBin(f.hz, fundamental, noiseOnly) : 0;
  const bool noiseSeen = noiseBins > 0 && leaked <= 0.1 * perBin;
  if (noiseSeen) perBin -= leaked;
  double harmonics = 0;
  for (auto &[h, lobe] : lobes) {
    if (!h.measured) continue;
    const double power = bins.Above(lobe, taken, perBin);
    harmonics += power;
    h.dbc = Db(power / fundamental);
  }
  for (const auto &[h, lobe] : lobes) f.harmonics.push_back(h);
  const double width = spectrum.settings.bandHigh - spectrum.settings.bandLow;
  NoiseFigures(f, fundamental, harmonics, perBin * (bins.High() - bins.Low() + 1), noiseSeen, bits, width, width / (spectrum.rate / 2));
  if (noiseSeen) Spur(f, bins, spectrum.mean.size(), skirt, fundamental, lobes);
  return f;
}

namespace {

// A better automatic size for the tone of a spectrum taken at an automatic size, fitted
// (or guessed, in cycles per sample) over a span of that many samples: the whole span
// where it holds whole cycles, so that any window is coherent; else one that sets the
// tone two lobes and a bin clear of 0 Hz, as far as the span goes.
int SizeForTone(const PowerSpectrum &s, const std::optional<SineFit> &fit, double guess, int64_t samples) {
  const double cycles = (fit ? fit->cyclesPerSample : guess) * static_cast<double>(samples);
  const bool powerOfTwo = (samples & (samples - 1)) == 0;
  if (fit && powerOfTwo && samples <= kLargestSize && cycles >= 1 && std::abs(cycles - std::round(cycles)) <= 1e-6)
    return static_cast<int>(samples);
  int64_t n = s.settings.size;
  const double clear = 2 * LobeBins(s.settings.window) + 1;
  while (n * 2 <= std::min<int64_t>(samples, kLargestSize) && cycles / static_cast<double>(samples) * static_cast<double>(n) < clear) n *= 2;
  return static_cast<int>(n);
}

// A tone that moves between the span's first and last pieces (each the largest power of
// two of samples an eighth of it holds, taken in one transform): one whose power lies
// within a sixteenth of the band in each, the two further apart than they spread. The band
// it swept, from where to where; none for a span too short to tell. The band is where the
// span's max-hold spectrum stands within 40 dB of its highest bin (and 20 dB above the
// twentieth of its bins that hold least, where that is 20 dB below the highest), clear of
// the offset's lobe, taken back to the span's ends: a linear sweep's ends to a bin or so;
// short of them where an envelope fades it in and out.
std::optional<std::pair<double, double>> SweepOf(const SampleReader &read, int64_t first, int64_t end, const PowerSpectrum &spectrum, double dc) {
  const auto piece = static_cast<int64_t>(std::bit_floor(static_cast<uint64_t>(std::min<int64_t>((end - first) / 8, kLargestSize))));
  if (piece < kSmallestSize) return std::nullopt;
  SpectrumSettings settings = spectrum.settings;
  settings.averages = 0;
  settings.size = static_cast<int>(piece);
  const PowerSpectrum start = MeasurePower(read, first, first + piece, spectrum.rate, dc, settings);
  const PowerSpectrum finish = MeasurePower(read, end - piece, end, spectrum.rate, dc, settings);
  // Each piece's power in the band, where it lies and how widely: its mean frequency and
  // the spread about it.
  const auto where = [](const PowerSpectrum &s) {
    const Bins bins(s);
    double sum = 0, moment = 0, squares = 0;
    for (int k = std::max(bins.Low(), bins.Dc().hi + 1); k <= bins.High(); ++k) {
      const double p = s.mean[static_cast<std::size_t>(k)], hz = k * s.binHz;
      sum += p;
      moment += p * hz;
      squares += p * hz * hz;
    }
    const double mean = moment / sum;
    return std::pair{mean, std::sqrt(std::max(0.0, squares / sum - mean * mean))};
  };
  const auto [from, fromSpread] = where(start);
  const auto [to, toSpread] = where(finish);
  const double narrow = (spectrum.settings.bandHigh - spectrum.settings.bandLow) / 16;
  if (!(fromSpread <= narrow && toSpread <= narrow && std::abs(to - from) > fromSpread + toSpread + start.binHz)) return std::nullopt;
  const Bins bins(spectrum);
  const int lo = std::max(bins.Low(), bins.Dc().hi + 1);
  if (lo > bins.High()) return std::nullopt;
  std::vector<double> held(spectrum.peak.begin() + lo, spectrum.peak.begin() + bins.High() + 1);
  const double strongest = *std::max_element(held.begin(), held.end());
  std::nth_element(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held.size() / 20), held.end());
  const double least = std::max(1e-4 * strongest, std::min(kClearly * held[held.size() / 20], 0.01 * strongest));
  const auto peak = [&](int k) { return spectrum.peak[static_cast<std::size_t>(k)]; };
  int low = lo, high = bins.High();
  while (peak(low) < least) ++low;  // the strongest bin stops both
  while (peak(high) < least) --high;
  // The extent reaches past the frequencies in the middles of the first and last segments
  // by the window's lobe down to 40 dB, or where the sweep moves fast, by its sweep over
  // the part of a segment the window holds above a hundredth (its power above 40 dB down),
  // whichever is more; the span's ends lie half a segment's sweep further out.
  double lobe = 0.05;  // bins
  while (Leakage(spectrum.settings.window, lobe) >= 1e-4) lobe += 0.05;
  const int n = spectrum.settings.size;
  const std::vector<double> w = WindowSamples(spectrum.settings.window, n);
  const double faint = static_cast<double>(std::find_if(w.begin(), w.end(), [&](double v) { return v >= 0.01 * w[static_cast<std::size_t>(n / 2)]; }) - w.begin()) / n;
  // The sweep's rate, in Hz a sample, from the extent as either would leave it.
  const double extent = (high - low) * spectrum.binHz, lobeHz = lobe * spectrum.binHz, span = static_cast<double>(end - first);
  const double slow = std::max(0.0, extent - 2 * lobeHz) / std::max(1.0, span - n), fast = extent / (span - 2 * n * faint);
  const double perSample = fast * n * (0.5 - faint) > lobeHz ? fast : slow;
  const double past = std::max(lobeHz, perSample * n * (0.5 - faint)) - perSample * n / 2;
  const double lowHz = std::max(lo * spectrum.binHz, low * spectrum.binHz + past);
  const double highHz = std::min(spectrum.settings.bandHigh, std::max(lowHz, high * spectrum.binHz - past));
  return from < to ? std::pair{lowHz, highHz} : std::pair{highHz, lowHz};
}

// The SINAD of a sine fit, in dB.
double FitSinad(const SineFit &fit) { return Db(fit.amplitude * fit.amplitude / fit.residualPower); }

// The frequencies, in cycles per sample, that the sine fit finds in each half of samples
// [first, end) from the whole's fit; and whether both fit better than the whole does, the
// tone above the rest in each, as a slow sweep's halves do. None where either is lost.
struct Halves {
  double a = 0, b = 0;
  bool closer = false;
};
std::optional<Halves> HalvesOf(const SampleReader &read, int64_t first, int64_t end, const SineFit &whole, int64_t guessedFrom) {
  const int64_t middle = first + (end - first) / 2;
  const auto a = FitSine(read, first, middle, whole.cyclesPerSample, guessedFrom), b = FitSine(read, middle, end, whole.cyclesPerSample, guessedFrom);
  if (!a || !b) return std::nullopt;
  const double least = std::min(FitSinad(*a), FitSinad(*b));
  return Halves{a->cyclesPerSample, b->cyclesPerSample, least > 0 && least > FitSinad(whole) + 1};
}

// Whether the whole's fit already shows what the halves' fits would find, a steady tone:
// its sine holds each half (what it leaves there is 20 dB or more below it), and its last
// step, taken in each half alone, would move that half's frequency by less than a
// hundredth of a radian over the span, where half a bin is pi radians or more. The
// halves' fits, which start from the whole's, then agree far within half a bin.
bool HalvesSurelyAgree(const SineFit &fit, int64_t samples) {
  const auto holds = [&](const HalfStep &h) {
    return h.residualPower <= 0.01 * fit.amplitude * fit.amplitude &&
           std::abs(h.cyclesPerSample - fit.cyclesPerSample) * 2 * M_PI * static_cast<double>(samples) < 0.01;
  };
  return holds(fit.halves[0]) && holds(fit.halves[1]);
}

} // namespace

SpanFigures MeasureSpan(const SampleReader &read, int64_t first, int64_t end, double rate, double dc,
                        const SpectrumSettings &settings, int bits) {
  SpanFigures span;
  std::optional<SineFit> fit;
  for (SpectrumSettings sized = settings;;) {
    span.spectrum = MeasurePower(read, first, end, rate, dc, sized);
    const double guess = ToneGuess(span.spectrum);
    fit = guess > 0 ? FitSine(read, first, end, guess, span.spectrum.settings.size) : std::nullopt;
    if (settings.size > 0 || guess <= 0) break;
    const int better = SizeForTone(span.spectrum, fit, guess, end - first);
    if (better <= span.spectrum.settings.size) break;
    sized.size = better;
  }
  span.figures = FiguresOf(span.spectrum, fit, bits);
  const Verdict verdict = span.figures.verdict;
  if (verdict == Verdict::kNoSignal || verdict == Verdict::kTooFew || settings.toneHz > 0) return span;
  // A tone the sine fit follows in each half of the span is steady where the halves'
  // frequencies agree within half a bin (it moves by less than a bin over the span); a
  // slow sweep where they do not and each half fits it better than the whole does, its
  // ends the halves' frequencies carried on to the span's ends. Anything else (a fast
  // sweep the fit loses, or no tone) is looked at in the span's first and last pieces.
  const bool tone = verdict == Verdict::kTone && fit, agree = tone && HalvesSurelyAgree(*fit, end - first);
  const auto halves = tone && !agree ? HalvesOf(read, first, end, *fit, span.spectrum.settings.size) : std::nullopt;
  const double a = halves ? halves->a * rate : 0, b = halves ? halves->b * rate : 0;
  const bool steady = agree || (halves && std::abs(b - a) <= span.spectrum.binHz / 2);
  std::optional<std::pair<double, double>> sweep;
  if (halves && !steady && halves->closer) sweep = std::pair{a - (b - a) / 2, b + (b - a) / 2};
  else if (!steady) sweep = SweepOf(read, first, end, span.spectrum, dc);
  if (sweep) {
    Figures swept;
    swept.verdict = Verdict::kSweep;
    swept.dc = span.figures.dc;
    std::tie(swept.sweepFromHz, swept.sweepToHz) = *sweep;
    span.figures = swept;
  }
  return span;
}

} // namespace dsp
