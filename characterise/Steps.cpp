/*
 * Carries out the bench's measurements: builds codes, plays them through a digitiser, and turns
 * the response into figures, points, plots and the conditions they hold under. RunStep looks a
 * name up in kSteps and calls that entry's function with a StepContext, which carries the
 * conditions, the digitiser, the stop flag and, once Heard has caught a failure, its reason in
 * lost. Coherent tones pass through CoherentSine, PlayRecord and RecordFigures in that order, and
 * the frequency really played must go along with them. Sweeps ask Stopped before a point and keep
 * the points they have; steps of a single play let a ResponseError through to RunStep's caller.
 */
#include "Steps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "Figures.h"
#include "Generator.h"
#include "Linearity.h"
#include "Units.h"
#include "Weighting.h"

namespace bench {

namespace {

constexpr int kBits = 16;
constexpr double kToneHz = 997;  // AES17's: no common factor with the usual rates
constexpr double kStandardLowPassHz = 20000;  // AES17's standard low-pass
// Codes played before a record, so that the output has settled when it starts, and
// after it, so that the output of its last codes is written (the model's reach).
constexpr int64_t kLead = 4096, kTail = 64;
constexpr int64_t kLongestRecord = 65536;
// Below this level a tone of 16 bits stands little above the dither's noise in a bin of
// kLongestRecord: its records are as long as one transform allows, up to kLongestLowRecord.
constexpr double kLowLevelDbfs = -90;
// Four times kLongestRecord: bins a quarter as wide hold a quarter of the noise, 6 dB less, while
// a coherent tone keeps its level.
constexpr int64_t kLongestLowRecord = 1 << 18;
constexpr int kPlotPoints = 2000;  // a spectrum plotted: at most this many, each the highest of its bins
constexpr int kModelReach = 16;    // codes either side that the simulated board's output of a code reaches

// Either reason ends a step: the stop flag, which may be absent, or a failure that Heard stored in
// lost. Testing lost here keeps the loops from playing a digitiser that has already failed.
bool Stopped(const StepContext &c) { return (c.stop && c.stop->load() != 0) || !c.lost.empty(); }

std::string Number(double v, const char *format = "%.6g") {
  char text[48];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The record's codes: a power of two, so that its spectrum is one transform of the
// whole response.
int64_t RecordCodes(const Digitiser &d, int64_t longest = kLongestRecord) {
  // Halves until the samples, not the codes, fit one transform. Were the largest transform 262144
  // points and the oversampling 8, 65536 codes would make 524288 samples, so 32768 codes would be
  // taken.
  int64_t n = longest;
  while (n * d.Oversample() > dsp::kLargestSize) n /= 2;
  return n;
}

std::vector<uint16_t> Codes(play::Source &source, int64_t n) {
  std::vector<uint16_t> codes(static_cast<std::size_t>(n));
  std::size_t got = 0;
  while (got < codes.size()) {
    // Read may hand over fewer codes than asked, so it is called until the vector is full. 0 means
    // that the source has ended, and the vector is then cut to what came.
    const std::size_t read = source.Read(codes.data() + got, codes.size() - got);
    if (read == 0) break;
    got += read;
  }
  codes.resize(got);
  return codes;
}

// A coherent sine's record (a prime number of whole cycles), and the frequency played.
struct Sine {
  std::vector<uint16_t> record;
  // The frequency after fitting whole cycles into the record. The analysis must use this one, not
  // the frequency asked for.
  double hz = 0;
};
// hz is a wish: at a rate of 48000 Hz, 997 Hz makes 1361.24 cycles in 65536 codes, while a record
// of 1361 whole cycles plays 996.83 Hz. Length and frequency are both taken from the plan for that
// reason.
Sine CoherentSine(double hz, double levelDbfs, int64_t n, double rate, bool dither) {
  play::Signal signal;
  signal.kind = play::Signal::Kind::kSine;
  signal.hz = hz;
  signal.levelDbfs = levelDbfs;
  const play::SignalPlan plan = play::PlanSignal(signal, rate, static_cast<double>(n) / rate, n, true);
  const auto source = play::SignalSource(signal, plan, rate, dither, 1);
  return {Codes(*source, plan.samples), plan.hz};
}

// A record played with its own end before it and its start after it: the output is
// periodic throughout the record.
Response PlayRecord(Digitiser &d, const std::vector<uint16_t> &record) {
  const auto n = static_cast<int64_t>(record.size());
  // A record shorter than the lead or the tail lends no more than its own length; the iterators
  // below would otherwise run outside it.
  const int64_t lead = std::min(kLead, n), tail = std::min(kTail, n);
  std::vector<uint16_t> codes;
  codes.reserve(static_cast<std::size_t>(lead + n + tail));
  codes.insert(codes.end(), record.end() - lead, record.end());
  codes.insert(codes.end(), record.begin(), record.end());
  codes.insert(codes.end(), record.begin(), record.begin() + tail);
  return d.Play(codes, lead, n);
}

// A sweep's point played; none once the digitiser failed (a sound server stopped
// mid-step): the sweep then ends as a stopped one does, keeping the points it has.
std::optional<Response> Heard(StepContext &c, const std::function<Response()> &play) {
  try {
    // Catches ResponseError alone; other exceptions pass through. Writing lost makes Stopped true
    // from here on, so the caller has just to leave its loop.
    return play();
  } catch (const ResponseError &e) {
    c.lost = e.what();
    return std::nullopt;
  }
}

dsp::SpectrumSettings Band(const Conditions &c, dsp::Window window) {
  // size and averages keep their defaults here; a caller that wants the whole record in one
  // transform sets both afterwards.
  dsp::SpectrumSettings s;
  s.window = window;
  s.bandLow = c.bandLow;
  s.bandHigh = c.bandHigh;
  return s;
}

// A record's window: none where the record is coherent (IEEE 1241's coherent sampling:
// each tone, its harmonics and the noise each in bins of their own), else the window whose
// leakage lies below any 16-bit floor.
dsp::Window RecordWindow(const Digitiser &d) { return d.Coherent() ? dsp::Window::kRectangular : dsp::Window::kBlackmanHarris; }

std::string RecordWindowWords(const Digitiser &d) {
  return d.Coherent() ? "rectangular (none): the record coherent, the digitiser clocked by the board; the whole record in one transform"
                      : "Blackman-Harris (7 terms), the whole record in one transform";
}

// A record's figures: one transform of the whole response, for the finest bins, the
// fundamental the tone played at toneHz.
dsp::SpanFigures RecordFigures(const Response &r, const Conditions &c, const Digitiser &d, double toneHz) {
  // With one transform as long as the response, a bin is as wide as the board's rate over the
  // record's codes: 48000 / 65536 = 0.73 Hz. A coherent tone then falls on the centre of a bin.
  // RecordCodes chose the record so that this size is allowed.
  dsp::SpectrumSettings s = Band(c, RecordWindow(d));
  s.toneHz = toneHz;
  s.size = static_cast<int>(r.count);
  s.averages = 1;
  return dsp::MeasureSpan(r.read, 0, r.count, r.rate, r.mean, s, kBits);
}

Value Finite(double v, const std::string &why) { return std::isfinite(v) ? Value::Of(v) : Value::None(why); }

// An intermodulation figure; where its products lie under the noise, none, and the bound
// it lies below said as why.
Value ImdValue(double db, double belowDb, const std::string &why) {
  // NaN stands for products lost in the noise. The bound is stored as well as worded, which lets
  // an upper limit above it still pass: -102.34 reads "below the noise: < -102.3 dB". An infinite
  // figure goes on to Finite and gets why as its reason.
  return std::isnan(db) ? Value::Below(belowDb, "below the noise: < " + Number(belowDb, "%.1f") + " dB") : Finite(db, why);
}

// The spectrum in dBFS up to topHz, at most kPlotPoints points.
Series SpectrumSeries(const dsp::PowerSpectrum &s, double topHz, std::string label) {
  Series series{std::move(label), {}, {}};
  const auto bins = std::min<std::size_t>(s.mean.size(), static_cast<std::size_t>(topHz / s.binHz) + 1);
  // Whole bins to a point: 32769 bins give 32769 / 2000 = 16. A short spectrum gives 0, raised to
  // 1 so that the loop below advances.
  const std::size_t per = std::max<std::size_t>(1, bins / kPlotPoints);
  // Starts at bin 1: bin 0 is DC, which a logarithmic frequency axis cannot show.
  for (std::size_t k = 1; k < bins; k += per) {
    double highest = 0;
    std::size_t at = k;
    // The highest bin is kept with its own frequency, so a narrow line is neither averaged away
    // nor moved to the edge of its run.
    for (std::size_t j = k; j < std::min(bins, k + per); ++j)
      if (s.mean[j] > highest) highest = s.mean[j], at = j;
    series.x.push_back(static_cast<double>(at) * s.binHz);
    series.y.push_back(std::max(-200.0, dsp::Db(highest)));
  }
  return series;
}

// RunStep looks for the key "digitiser" to add the clock's timing to its words, so that key must
// keep its name.
void Describe(StepResult &r, const Conditions &c, const Digitiser &d, const std::string &window, const std::string &record) {
  r.conditions.push_back({"band", Number(c.bandLow, "%.6g") + " Hz to " + Number(c.bandHigh, "%.6g") + " Hz"});
  r.conditions.push_back({"window", window});
  r.conditions.push_back({"record", record});
  r.conditions.push_back({"digitiser", d.Describe()});
}

// Fits coherent records alone; steps with an averaged spectrum word their own. 65536 codes at
// 48000 Hz read as 1.365 s.
std::string RecordWords(int64_t codes, double rate) {
  return std::to_string(codes) + " codes (" + Number(static_cast<double>(codes) / rate, "%.4g") + " s, a prime number of cycles), one average";
}

std::string DitherWords(bool dither) { return dither ? "TPDF, +-1 LSB" : "none"; }

// The figures of one tone, into a point; the fundamental's level beside.
void TonePoint(Named &point, const dsp::Figures &f, double levelDbfs, bool sfdr) {
  // Where the analysis did not find a single tone, its verdict becomes the reason in each column,
  // and the point keeps its full width.
  const std::string why = dsp::Sentence(f.verdict);
  const bool tone = f.verdict == dsp::Verdict::kTone;
  // The order here must follow the pointKeys of the calling step, since the CSV is written by
  // position. sfdr and gain_error are left out on request (false, NaN), which is how the two
  // sweeps come by different columns.
  point.push_back({"thd_n", tone ? Finite(f.thdNDb, "no noise seen") : Value::None(why)});
  point.push_back({"thd_n_percent", tone && std::isfinite(f.thdNDb) ? Value::Of(f.thdNPercent) : Value::None(tone ? "no noise seen" : why)});
  point.push_back({"sinad", tone ? Finite(f.sinadDb, "no noise seen") : Value::None(why)});
  point.push_back({"thd", tone ? Finite(f.thdDb, "no harmonic in the band") : Value::None(why)});
  if (sfdr) point.push_back({"sfdr", tone ? Finite(f.sfdrDbc, "no spur seen") : Value::None(why)});
  // Positive when the output is louder than asked: -59.8 dBFS for a tone of -60 gives 0.2 dB.
  if (!std::isnan(levelDbfs)) point.push_back({"gain_error", tone ? Value::Of(f.dbfs - levelDbfs) : Value::None(why)});
}

// An unmeasured value comes through as NaN and is not dropped, so two columns of one sweep have
// equal lengths and SeriesOf can pair them by index.
std::vector<double> Column(const StepResult &r, const std::string &key) {
  std::vector<double> column;
  for (const Named &point : r.points)
    for (const auto &[k, v] : point)
      if (k == key) column.push_back(v.number);
  return column;
}

Series SeriesOf(const StepResult &r, const std::string &x, const std::string &y, std::string label) {
  Series s{std::move(label), Column(r, x), Column(r, y)};
  return s;
}

// Plays one record for each level. On a stop or a failed digitiser the loop is left, not the
// function, so the points already taken still get their conditions and plots.
StepResult ThdNVsLevel(StepContext &c) {
  StepResult r;
  r.pointKeys = {"level", "thd_n", "thd_n_percent", "sinad", "thd", "gain_error"};
  std::vector<double> levels = c.conditions.levels;
  // Sorted first because unique removes neighbouring duplicates alone; the sweep then also runs
  // from the quietest level up.
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  // Read before the loop fills levels, as it also picks the words of the stimulus below. The
  // default is -120 to 0 in steps of 5, with -1 put between -5 and 0: 26 levels.
  const bool standard = levels.empty();
  for (int level = -120; standard && level <= 0; level += 5) {
    levels.push_back(level);
    if (level == -5) levels.push_back(-1);
  }
  const int64_t n = RecordCodes(c.digitiser), low = RecordCodes(c.digitiser, kLongestLowRecord);
  // The x axis starts at 10 Hz, since a logarithmic one cannot start at 0, and the empty yKey
  // names no figure whose limits could be drawn. Its curves are added in the loop, while each
  // spectrum is at hand.
  Plot spectra{"thd_n_vs_level_spectra", "Spectra of the -1 and -60 dBFS points", "frequency (Hz)", "level (dBFS)", "", true, {}, 10, c.conditions.rate / 2};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (Stopped(c)) {
      r.complete = false;
      break;
    }
    c.progress(static_cast<int>(i), static_cast<int>(levels.size()));
    const Sine sine = CoherentSine(kToneHz, levels[i], levels[i] < kLowLevelDbfs ? low : n, c.conditions.rate, c.conditions.dither);
    const std::optional<Response> response = Heard(c, [&] { return PlayRecord(c.digitiser, sine.record); });
    if (!response) {
      r.complete = false;
      break;
    }
    const dsp::SpanFigures m = RecordFigures(*response, c.conditions, c.digitiser, sine.hz);
    Named point{{"level", Value::Of(levels[i])}};
    TonePoint(point, m.figures, levels[i], false);
    r.points.push_back(point);
    // Exact comparison works here, as a double holds these whole numbers exactly. The level noted
    // is the one measured, which Json later turns into volts where the full scale is known.
    if ((levels[i] == -1 || levels[i] == 0) && m.figures.verdict == dsp::Verdict::kTone)
      r.levels.push_back({"output at " + Number(levels[i], "%g") + " dBFS", m.figures.dbfs});
    if (levels[i] == -1 || levels[i] == -60)
      spectra.series.push_back(SpectrumSeries(m.spectrum, c.conditions.rate / 2, Number(levels[i], "%g") + " dBFS"));
  }
  Describe(r, c.conditions, c.digitiser, RecordWindowWords(c.digitiser),
           RecordWords(n, c.conditions.rate) + (low > n ? "; below " + Number(kLowLevelDbfs, "%g") + " dBFS " + RecordWords(low, c.conditions.rate) : ""));
  std::string asked;
  for (const double level : levels) asked += (asked.empty() ? "" : ", ") + Number(level, "%g");
  r.conditions.push_back({"stimulus", Number(kToneHz) + " Hz (coherent), " + (standard ? "-120 to 0 dBFS in 5 dB steps and -1" : asked) +
                                          " dBFS; each point measured at the frequency played"});
  r.conditions.push_back({"dither", DitherWords(c.conditions.dither)});
  r.plots.push_back({"thd_n_vs_level", "THD+N against level", "level (dBFS)", "THD+N (dBc)", "thd_n", false,
                     {SeriesOf(r, "level", "thd_n", "THD+N")}});
  r.plots.push_back(spectra);
  return r;
}

// A frequency sweep's points: from 20 Hz (1/3-octave band 13's centre) up to 20 kHz, or
// 0.45 of the rate, perOctave an octave of base ten (IEC 61260's, 10^0.3): three an octave
// are the 1/3-octave bands' centres.
std::vector<double> SweepPoints(double rate, int perOctave) {
  // Above 192 kHz the ceiling of 20 kHz falls away. At 44100 Hz, 0.45 of the rate is 19845 Hz,
  // which shuts out the point at 19953 Hz.
  const double top = rate <= 192000 ? std::min(20000.0, 0.45 * rate) : 0.45 * rate;
  // Counted around 1000 Hz: with three an octave, k = 0 gives 19.95 Hz, k = 17 gives 1000 Hz and k
  // = 30 gives 19953 Hz. perOctave must be above 0.
  const auto at = [perOctave](int k) { return 1000 * std::pow(10, (3.0 * k / perOctave - 17) / 10); };
  std::vector<double> hz;
  // The small margin keeps a point that equals top but for rounding.
  for (int k = 0; at(k) <= top * (1 + 1e-9); ++k) hz.push_back(at(k));
  return hz;
}

std::string OctaveWords(int perOctave) { return perOctave == 1 ? "octave" : "1/" + std::to_string(perOctave) + "-octave"; }

StepResult ThdNVsFrequency(StepContext &c) {
  StepResult r;
  r.pointKeys = {"frequency", "thd_n", "thd_n_percent", "sinad", "thd", "sfdr"};
  const std::vector<double> hz = SweepPoints(c.conditions.rate, c.conditions.perOctave);
  const int64_t n = RecordCodes(c.digitiser);
  for (std::size_t i = 0; i < hz.size(); ++i) {
    if (Stopped(c)) {
      r.complete = false;
      break;
    }
    c.progress(static_cast<int>(i), static_cast<int>(hz.size()));
    const Sine sine = CoherentSine(hz[i], c.conditions.levelDbfs, n, c.conditions.rate, c.conditions.dither);
    const std::optional<Response> response = Heard(c, [&] { return PlayRecord(c.digitiser, sine.record); });
    if (!response) {
      r.complete = false;
      break;
    }
    const dsp::SpanFigures m = RecordFigures(*response, c.conditions, c.digitiser, sine.hz);
    // The frequency played, not the nominal one, so that plot and CSV name the tone that was
    // measured.
    Named point{{"frequency", Value::Of(sine.hz)}};
    TonePoint(point, m.figures, NAN, true);
    r.points.push_back(point);
  }
  Describe(r, c.conditions, c.digitiser, RecordWindowWords(c.digitiser), RecordWords(n, c.conditions.rate));
  r.conditions.push_back({"stimulus", OctaveWords(c.conditions.perOctave) + " coherent sines at " + Number(c.conditions.levelDbfs, "%g") + " dBFS"});
  r.conditions.push_back({"dither", DitherWords(c.conditions.dither)});
  r.plots.push_back({"thd_n_vs_frequency", "THD+N against frequency", "frequency (Hz)", "THD+N (dBc)", "thd_n", true,
                     {SeriesOf(r, "frequency", "thd_n", "THD+N")}});
  return r;
}

// Measures 997 Hz first, as the level that the gains refer to, then the sweep, then the image of
// the highest tone, and last the -3 dB point. The image must be read before the bisection, which
// plays further tones and overwrites last.
StepResult FrequencyResponse(StepContext &c) {
  StepResult r;
  r.pointKeys = {"frequency", "gain"};
  const Conditions &k = c.conditions;
  const int64_t n = RecordCodes(c.digitiser);
  // The level of a coherent sine of hz, played; and the last response, for the image. None
  // once the digitiser failed.
  struct Tone {
    // Minus infinity stands for no tone found. Gains taken from it are infinite or NaN, which
    // Finite turns into a reason.
    double hz = 0, dbfs = -INFINITY;
  };
  Response last;
  const auto level = [&](double hz) -> std::optional<Tone> {
    const Sine sine = CoherentSine(hz, k.levelDbfs, n, k.rate, k.dither);
    const std::optional<Response> response = Heard(c, [&] { return PlayRecord(c.digitiser, sine.record); });
    if (!response) return std::nullopt;
    last = *response;
    const dsp::SpanFigures m = RecordFigures(last, k, c.digitiser, sine.hz);
    return Tone{sine.hz, m.figures.verdict == dsp::Verdict::kTone ? m.figures.dbfs : -INFINITY};
  };
  const std::vector<double> hz = SweepPoints(k.rate, k.perOctave);
  const int points = static_cast<int>(hz.size()) + 1;
  c.progress(0, points);
  const std::optional<Tone> referenced = level(kToneHz);
  // Without a reference no gain can be given, so the step ends here with no points.
  if (!referenced) return r.complete = false, r;
  const Tone reference = *referenced;
  if (std::isfinite(reference.dbfs)) r.levels.push_back({"output at 997 Hz, " + Number(k.levelDbfs, "%g") + " dBFS", reference.dbfs});
  std::vector<Tone> measured;
  for (std::size_t i = 0; i < hz.size(); ++i) {
    if (Stopped(c)) return r.complete = false, r;
    c.progress(static_cast<int>(i) + 1, points);
    const std::optional<Tone> point = level(hz[i]);
    if (!point) return r.complete = false, r;
    measured.push_back(*point);
    r.points.push_back({{"frequency", Value::Of(measured.back().hz)}, {"gain", Finite(measured.back().dbfs - reference.dbfs, "no tone")}});
  }
  // The image of the highest point's tone, where the capture holds it: at the rate less its frequency.
  const Tone top = measured.back();
  {
    // The band is opened to half the capture's rate, as the image lies above half the board's
    // rate. At 48000 Hz a top tone of 19953 Hz has its image near 28047 Hz.
    dsp::SpectrumSettings wide = Band(k, dsp::Window::kRectangular);
    wide.size = static_cast<int>(last.count);
    wide.averages = 1;
    wide.bandLow = 0;
    wide.bandHigh = last.rate / 2;
    const dsp::PowerSpectrum s = dsp::MeasurePower(last.read, 0, last.count, last.rate, last.mean, wide);
    const double imageHz = k.rate - top.hz;
    // A record of N codes with m whole cycles has its image at N - m cycles, a whole number too,
    // so in a coherent capture its power falls in one bin.
    const auto bin = static_cast<std::size_t>(std::lround(imageHz / s.binHz));
    // 0 marks an image outside the capture: one sampled at 48000 Hz ends at 24000 Hz, and 28047 Hz
    // is beyond it.
    const double image = bin < s.mean.size() && imageHz < last.rate / 2 ? s.mean[bin] : 0;
    r.figures.push_back({"image_rejection", image > 0 ? Value::Of(top.dbfs - dsp::Db(image))
                                                      : Value::None("not measurable with this digitiser: no image of the " + Number(top.hz) + " Hz tone within its band")});
  }
  // The two ends start inverted, so with no point in the band high - low is minus infinity and
  // Finite gives the reason.
  double low = INFINITY, high = -INFINITY;
  for (const Tone &l : measured)
    if (l.hz >= k.bandLow && l.hz <= k.bandHigh) low = std::min(low, l.dbfs - reference.dbfs), high = std::max(high, l.dbfs - reference.dbfs);
  // Goes in front of image_rejection, and f_minus_3db goes in at position 1 below, so the order
  // becomes ripple, -3 dB point, image.
  r.figures.insert(r.figures.begin(), {"ripple", Finite(high - low, "no points in the band")});
  // -3 dB: between the last point above it and the first below, by bisection of the
  // frequency (logarithmically), the gain read at each.
  std::size_t below = 0;
  while (below < measured.size() && !(measured[below].hz > kToneHz && measured[below].dbfs - reference.dbfs < -3)) ++below;
  if (below == measured.size() || below == 0) {
    r.figures.insert(r.figures.begin() + 1, {"f_minus_3db", Value::None("the response stays within 3 dB of 997 Hz's up to " + Number(top.hz) + " Hz")});
  } else {
    // b lies more than 3 dB down and a is the point before it; each new tone in the loop replaces
    // the one on its own side of -3 dB.
    Tone a = measured[below - 1], b = measured[below];
    // The geometric mean halves the pair on a logarithmic scale. A 1/3-octave pair is 0.2303 apart
    // in natural logarithm, and twelve halvings bring that to 0.00006, under the width at which
    // the loop stops.
    for (int step = 0; step < 12 && !Stopped(c) && b.hz - a.hz > 1e-4 * a.hz; ++step) {
      const std::optional<Tone> mid = level(std::sqrt(a.hz * b.hz));
      if (!mid || mid->hz <= a.hz || mid->hz >= b.hz) break;  // the digitiser failed, or no closer record frequency
      (mid->dbfs - reference.dbfs < -3 ? b : a) = *mid;
    }
    const double ga = a.dbfs - reference.dbfs, gb = b.dbfs - reference.dbfs;
    // Interpolates the gain against the logarithm of frequency: with a at -2.5 dB and b at -3.5 dB
    // the fraction is 0.5. Where b had no tone, gb is minus infinity, the fraction is 0, and the
    // answer is a's frequency.
    const double f = std::exp(std::log(a.hz) + (std::log(b.hz) - std::log(a.hz)) * (-3 - ga) / (gb - ga));
    r.figures.insert(r.figures.begin() + 1, {"f_minus_3db", Value::Of(f)});
  }
  if (Stopped(c)) r.complete = false;  // the -3 dB point from a wider bracket than asked
  Describe(r, k, c.digitiser, RecordWindowWords(c.digitiser), RecordWords(n, k.rate));
  r.conditions.push_back({"stimulus", "stepped " + OctaveWords(k.perOctave) + " coherent sines at " + Number(k.levelDbfs, "%g") + " dBFS, re 997 Hz"});
  r.conditions.push_back({"dither", DitherWords(k.dither)});
  r.conditions.push_back({"ripple", "over the points in the band"});
  r.conditions.push_back({"image_rejection", "the tone at " + Number(top.hz) + " Hz over its image at " + Number(k.rate - top.hz) + " Hz"});
  r.plots.push_back({"frequency_response", "Frequency response (re 997 Hz)", "frequency (Hz)", "gain (dB)", "gain", true,
                     {SeriesOf(r, "frequency", "gain", "gain")}});
  return r;
}

// The A-curve applied within AES17's standard low-pass: the band up to 20 kHz at most.
dsp::PowerSpectrum AWeighted(const dsp::PowerSpectrum &s, double referenceHz) {
  // Lowers the top of the band on the weighted copy alone; the caller's spectrum keeps its own
  // band for the unweighted figure.
  dsp::PowerSpectrum weighted = dsp::Weighted(s, dsp::Weighting::kA, referenceHz);
  weighted.settings.bandHigh = std::min(weighted.settings.bandHigh, kStandardLowPassHz);
  return weighted;
}

// Plays its tone with dither whatever the conditions say, and the condition written below states
// that. THD+N is relative to the tone, so the 60 dB by which the tone lies below full scale are
// added back: -38 dB gives a range of 98 dB.
StepResult DynamicRange(StepContext &c) {
  StepResult r;
  const Conditions &k = c.conditions;
  const int64_t n = RecordCodes(c.digitiser);
  c.progress(0, 1);
  const Sine sine = CoherentSine(kToneHz, -60, n, k.rate, true);
  const Response response = PlayRecord(c.digitiser, sine.record);
  const dsp::SpanFigures m = RecordFigures(response, k, c.digitiser, sine.hz);
  if (m.figures.verdict != dsp::Verdict::kTone) {
    r.figures = {{"dynamic_range", Value::None(dsp::Sentence(m.figures.verdict))}, {"dynamic_range_a", Value::None(dsp::Sentence(m.figures.verdict))}};
  } else {
    // The sine is fitted to the same samples, since FiguresOf needs a fit beside the weighted
    // spectrum. The frequency goes in as cycles per sample, hence the division by the capture's
    // rate.
    const auto fit = dsp::FitSine(response.read, 0, response.count, m.figures.hz / response.rate, m.spectrum.settings.size);
    const dsp::Figures a = dsp::FiguresOf(AWeighted(m.spectrum, m.figures.hz), fit, kBits);
    r.figures = {{"dynamic_range", Finite(60 - m.figures.thdNDb, "no noise seen")}, {"dynamic_range_a", Finite(60 - a.thdNDb, "no noise seen")}};
  }
  Describe(r, k, c.digitiser, RecordWindowWords(c.digitiser), RecordWords(n, k.rate));
  r.conditions.push_back({"stimulus", Number(sine.hz) + " Hz at -60 dBFS (coherent); THD+N + 60 dB"});
  r.conditions.push_back({"dither", DitherWords(true)});
  r.conditions.push_back({"weighting", "none, and IEC 61672 A (dynamic_range_a) within the band up to 20 kHz"});
  r.plots.push_back({"dynamic_range_spectrum", "Spectrum of the -60 dBFS tone", "frequency (Hz)", "level (dBFS)", "", true,
                     {SpectrumSeries(m.spectrum, k.rate / 2, "-60 dBFS")}, 10, k.rate / 2});
  return r;
}

// Holds one code without dither and measures what power is left in the band, so whatever the board
// and the digitiser add is counted together.
StepResult IdleNoise(StepContext &c) {
  StepResult r;
  const Conditions &k = c.conditions;
  const int64_t n = RecordCodes(c.digitiser);
  c.progress(0, 1);
  const std::vector<uint16_t> idle(static_cast<std::size_t>(n), 32768);
  const Response response = PlayRecord(c.digitiser, idle);
  const dsp::PowerSpectrum s = dsp::MeasurePower(response.read, 0, response.count, response.rate, response.mean, Band(k, dsp::Window::kBlackmanHarris));
  const double power = dsp::BandPower(s);
  // Written as a negation so that NaN is caught along with zero. An exactly constant output has no
  // power, and its logarithm would not be finite.
  if (!(power > 0)) {
    const Value none = Value::None("the output is exactly constant: there is no noise to measure");
    r.figures = {{"idle_snr", none}, {"idle_snr_a", none}, {"noise_density", none}, {"noise_volts", none}};
  } else {
    const double weighted = dsp::BandPower(AWeighted(s, 1000));
    const auto volts = c.digitiser.Volts();
    r.levels.push_back({"noise", dsp::Db(power)});
    // Power is relative to a full-scale sine, so the ratio is the noise level with its sign
    // turned. The density divides by the bandwidth: -100 dBFS over 19980 Hz is -143 dBFS in 1 Hz.
    // For volts, power 1 is a sine of peak 1 with a mean square of 1/2: power 1e-10 on a range of
    // -2 to 2 V gives 14.1 uV rms.
    r.figures = {{"idle_snr", Value::Of(-dsp::Db(power))},
                 {"idle_snr_a", Value::Of(-dsp::Db(weighted))},
                 {"noise_density", Value::Of(dsp::Db(power / (s.settings.bandHigh - s.settings.bandLow)))},
                 {"noise_volts", volts ? Value::Of(std::sqrt(power / 2) * ((*volts)[1] - (*volts)[0]) / 2)
                                       : Value::None("the digitiser does not say the volts of full scale")}};
  }
  Describe(r, k, c.digitiser, "Blackman-Harris, " + std::to_string(s.settings.size) + " points",
           std::to_string(n) + " codes, " + std::to_string(s.segments) + " averages");
  r.conditions.push_back({"stimulus", "code 32768 (sample value 0) held"});
  r.conditions.push_back({"reference", "a full-scale sine"});
  r.conditions.push_back({"weighting", "none, and IEC 61672 A (idle_snr_a) within the band up to 20 kHz"});
  r.plots.push_back({"idle_noise_spectrum", "Spectrum of the idle output", "frequency (Hz)", "level (dBFS)", "", true,
                     {SpectrumSeries(s, k.rate / 2, "idle")}, 10, k.rate / 2});
  return r;
}

// Plays each standard's pair of tones and measures their products. A pair that the rate cannot
// carry still gets a point with its reason, so both standards are in the results unless the step
// was cut short.
StepResult Intermodulation(StepContext &c) {
  StepResult r;
  r.pointKeys = {"imd_standard", "imd", "imd_d2", "imd_d3"};
  const Conditions &k = c.conditions;
  const int64_t n = RecordCodes(c.digitiser);
  struct Standard {
    const char *name;
    double low, high, ratio;
  };
  const Standard standards[] = {{"smpte", 60, 7000, 4}, {"ccif", 19000, 20000, 1}};
  for (int i = 0; i < 2; ++i) {
    if (Stopped(c)) {
      r.complete = false;
      break;
    }
    c.progress(i, 2);
    const Standard &st = standards[i];
    Named point{{"imd_standard", Value::Word(st.name)}};
    // At 32000 Hz half the rate is 16000 Hz: the pair with 7 kHz is played and the one with 20 kHz
    // is not.
    if (st.high >= k.rate / 2) {
      const Value none = Value::None(Number(st.high) + " Hz is not below half the rate");
      point.insert(point.end(), {{"imd", none}, {"imd_d2", none}, {"imd_d3", none}});
      r.points.push_back(point);
      continue;
    }
    play::Signal signal;
    signal.kind = play::Signal::Kind::kTwoTone;
    signal.hz = st.low;
    signal.hz2 = st.high;
    signal.ratio = st.ratio;
    signal.levelDbfs = k.levelDbfs;
    // This pair is not planned as a coherent record, so lead and tail are generated as parts of
    // one continuous signal and not copied from the record's ends. The window below is therefore
    // used whatever the digitiser's clock.
    const int64_t played = kLead + n + kTail;
    const play::SignalPlan plan = play::PlanSignal(signal, k.rate, static_cast<double>(played) / k.rate, played, false);
    const auto source = play::SignalSource(signal, plan, k.rate, k.dither, 1);
    const std::optional<Response> response = Heard(c, [&] { return c.digitiser.Play(Codes(*source, played), kLead, n); });
    if (!response) {
      r.complete = false;
      break;
    }
    dsp::SpectrumSettings s = Band(k, dsp::Window::kBlackmanHarris);
    // Up to half the rate, not the conditions' band: 19 and 20 kHz make products at 1, 18 and 21
    // kHz, and the last lies above a band that ends at 20 kHz.
    s.bandLow = 0;
    s.bandHigh = k.rate / 2;
    const dsp::Figures f = dsp::MeasureSpan(response->read, 0, response->count, response->rate, response->mean, s, kBits).figures;
    const bool two = f.verdict == dsp::Verdict::kTwoTones;
    const std::string why = dsp::Sentence(f.verdict);
    const dsp::Intermodulation &im = f.intermodulation;
    point.push_back({"imd", two ? ImdValue(im.imdDb, im.imdBelowDb, "no products") : Value::None(why)});
    // Second and third order are told apart for the CCIF pair alone. For SMPTE's the columns hold
    // a reason, which keeps the points equally wide.
    point.push_back({"imd_d2", two && !im.smpte ? ImdValue(im.d2Db, im.d2BelowDb, "no product") : Value::None(two ? "SMPTE's has no orders" : why)});
    point.push_back({"imd_d3", two && !im.smpte ? ImdValue(im.d3Db, im.d3BelowDb, "no product") : Value::None(two ? "SMPTE's has no orders" : why)});
    r.points.push_back(point);
  }
  // Passes conditions with the band really analysed, so that the description does not give the
  // configured one.
  Describe(r, {k.rate, k.levelDbfs, k.dither, 0, k.rate / 2}, c.digitiser, "Blackman-Harris, averaged", std::to_string(n) + " codes");
  r.conditions.push_back({"stimulus", "SMPTE 60 Hz + 7 kHz 4:1, CCIF 19 + 20 kHz 1:1, their sum at " + Number(k.levelDbfs, "%g") + " dBFS"});
  r.conditions.push_back({"dither", DitherWords(k.dither)});
  return r;
}

// The value of largest magnitude in each run of codes, for a plot of every code.
Series Reduced(const std::vector<double> &values, std::string label) {
  Series s{std::move(label), {}, {}};
  // Runs of 32 for 65536 values. The extreme value of a run keeps its sign and its own code, so a
  // peak in either direction stands at its true place in the plot.
  const std::size_t per = std::max<std::size_t>(1, values.size() / kPlotPoints);
  for (std::size_t c = 0; c < values.size(); c += per) {
    std::size_t at = c;
    for (std::size_t j = c; j < std::min(values.size(), c + per); ++j)
      if (std::abs(values[j]) > std::abs(values[at])) at = j;
    s.x.push_back(static_cast<double>(at));
    s.y.push_back(values[at]);
  }
  return s;
}

StepResult StaticLinearity(StepContext &c) {
  StepResult r;
  // Held levels cannot be read through a coupling that blocks DC. The step ends before anything is
  // played, and Check fails its limits with this reason.
  if (!c.digitiser.DcCoupled()) {
    r.skipped = "not measurable with this digitiser";
    return r;
  }
  // Each code held for kHeld codes, up the ramp and down again; the first kSettled of
  // them left for the output to settle (the model's reach), the next kAveraged averaged.
  constexpr int kCodes = 65536;
  // A hold of 36 is 16 codes to settle, 4 to average and 16 more that stay clear of the next
  // code's reach. The ramp is 2 * 65536 * 36 = 4718592 codes, 98.3 s at 48000 Hz.
  constexpr int64_t kHeld = 36, kSettled = 16, kAveraged = 4;
  std::vector<uint16_t> codes(static_cast<std::size_t>(kLead), 0);
  codes.reserve(static_cast<std::size_t>(kLead + 2 * kCodes * kHeld + kTail));
  // The second half runs down: i = 65536 gives code 65535 again, and i = 131071 gives 0.
  for (int64_t i = 0; i < 2 * kCodes; ++i)
    codes.insert(codes.end(), kHeld, static_cast<uint16_t>(i < kCodes ? i : 2 * kCodes - 1 - i));
  codes.insert(codes.end(), kTail, 0);
  c.progress(0, 1);
  const Response response = c.digitiser.Play(codes, kLead, 2 * kCodes * kHeld);
  const int os = c.digitiser.Oversample();
  std::vector<double> level(kCodes, 0), piece(static_cast<std::size_t>(kAveraged * os));
  for (int64_t i = 0; i < 2 * kCodes; ++i) {
    // Part of a ramp gives no usable curve, so a stop here returns without figures or table.
    if (i % 4096 == 0 && Stopped(c)) {
      r.complete = false;
      return r;
    }
    // Positions in the response are samples, hence the factor os; reading starts after the hold's
    // first 16 codes.
    response.read((i * kHeld + kSettled) * os, static_cast<int>(piece.size()), piece.data());
    double sum = 0;
    for (const double v : piece) sum += v;
    // Maps -1 to 1 of full scale onto codes (0.5 becomes 49152) and halves it, as each code is met
    // twice. The two visits lie symmetrically about the middle of the ramp, so a drift that is
    // linear in time shifts the codes by one common amount and leaves INL and DNL alone.
    level[static_cast<std::size_t>(i < kCodes ? i : 2 * kCodes - 1 - i)] += (sum / static_cast<double>(piece.size()) * 32768 + 32768) / 2;
  }
  const auto volts = c.digitiser.Volts();
  // Where the volts are not known, the range is taken as bipolar and code 32768 as its zero.
  const bool unipolar = volts && (*volts)[0] >= 0;
  const dsp::Linearity l = dsp::LinearityOf(level, unipolar ? 0 : 32768);
  r.figures = {{"offset", Value::Of(l.offsetLsb)},
               {"offset_volts", volts ? Value::Of(l.offsetLsb * ((*volts)[1] - (*volts)[0]) / kCodes)
                                      : Value::None("the digitiser does not say the volts of full scale")},
               {"gain_error_percent", Value::Of(l.gainErrorPercent)},
               {"inl_max", Value::Of(l.inlMax)},
               {"inl_max_code", Value::Of(l.inlMaxCode)},
               {"inl_best_fit_max", Value::Of(l.inlBestFitMax)},
               {"inl_best_fit_max_code", Value::Of(l.inlBestFitMaxCode)},
               {"dnl_max", Value::Of(l.dnlMax)},
               {"dnl_max_code", Value::Of(l.dnlMaxCode)},
               {"dnl_rms", Value::Of(l.dnlRms)},
               {"monotonic", Value::Yes(l.Monotonic())}};
  r.table = "code,level (LSB),inl (LSB),inl_best_fit (LSB),dnl (LSB)\n";
  for (int code = 0; code < kCodes; ++code) {
    const auto k = static_cast<std::size_t>(code);
    // DNL belongs to a step between neighbouring codes, so it can have fewer entries than there
    // are codes; a code without one gets an empty cell.
    r.table += std::to_string(code) + "," + Number(level[k], "%.9g") + "," + Number(l.inl[k], "%.6g") + "," + Number(l.inlBestFit[k], "%.6g") + "," +
               (k < l.dnl.size() ? Number(l.dnl[k], "%.6g") : "") + "\n";
  }
  r.conditions.push_back({"stimulus", "every code held " + std::to_string(kHeld) + " codes, a ramp up and down at " + Number(c.conditions.rate) + " Hz"});
  r.conditions.push_back({"averaged", "codes " + std::to_string(kSettled) + " to " + std::to_string(kSettled + kAveraged) +
                                          " of each hold, up and down (" + std::to_string(2 * kAveraged * os) + " samples a code)"});
  r.conditions.push_back({"lines", "end-point (terminal) and least-squares (best fit); DNL in LSB of the terminal slope"});
  r.conditions.push_back({"zero code", unipolar ? "0 (a unipolar range)" : "32768 (a bipolar range)"});
  r.conditions.push_back({"digitiser", c.digitiser.Describe()});
  r.plots.push_back({"static_linearity_inl", "INL against code", "code", "INL (LSB)", "", false,
                     {Reduced(l.inl, "end-point"), Reduced(l.inlBestFit, "best fit")}});
  r.plots.push_back({"static_linearity_dnl", "DNL against code", "code", "DNL (LSB)", "", false, {Reduced(l.dnl, "DNL")}});
  return r;
}

// A step's response read from the capture: span samples either side of the step's update
// instant, with the settled levels before and after (clear of the model's reach, which
// also starts moving before an update).
struct StepWave {
  std::vector<double> v;  // fractions of full scale
  std::size_t instant = 0, settledTo = 0;  // the update instant's sample; where the next step's reach begins
  double fs = 0;          // samples a second
  double initial = 0, final = 0;
};

// The mean of the same step at each of the instants: the output's noise averaged down.
StepWave ReadStep(const Response &r, const std::vector<int64_t> &instantSamples, int64_t span, int os) {
  StepWave w;
  w.fs = r.rate;
  w.v.assign(static_cast<std::size_t>(2 * span), 0.0);
  std::vector<double> one(w.v.size());
  // The instants carry equal weight: with 16 repeats, noise that is independent between them falls
  // by 12 dB, while the step itself stays.
  for (const int64_t instant : instantSamples) {
    r.read(instant - span, static_cast<int>(one.size()), one.data());
    for (std::size_t i = 0; i < one.size(); ++i) w.v[i] += one[i] / static_cast<double>(instantSamples.size());
  }
  w.instant = static_cast<std::size_t>(span);
  const auto reach = static_cast<std::size_t>(int64_t{kModelReach} * os);
  w.settledTo = w.v.size() - reach;
  const auto mean = [&](std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += w.v[i];
    return sum / static_cast<double>(to - from);
  };
  // With a span of 512 codes, initial is the mean from 256 to 16 codes before the update, and
  // final the mean from 256 to 496 after it. span must exceed twice the reach, or the first range
  // is empty.
  w.initial = mean(w.instant / 2, w.instant - reach);
  w.final = mean(w.instant + w.instant / 2, w.settledTo);
  return w;
}

// Where the wave passes level during its transition, between samples: found from its
// half-way crossing, backwards below it and forwards above it, so that ringing before
// or after the transition is not taken for it.
double Crossing(const StepWave &w, double level) {
  // sign turns a falling step into a rising one, so one set of comparisons serves both directions.
  const double sign = w.final > w.initial ? 1 : -1, half = (w.initial + w.final) / 2;
  const auto reach = w.v.size() / 2 - w.settledTo / 2;  // as far before the instant as the output moves
  std::size_t i = w.instant > reach ? w.instant - reach : 0;
  while (i + 1 < w.v.size() && (w.v[i + 1] - half) * sign < 0) ++i;  // v[i] below half, v[i + 1] at or above it
  const bool below = (level - half) * sign < 0;
  if (below)
    while (i > 0 && (w.v[i] - level) * sign >= 0) --i;
  else
    while (i + 1 < w.v.size() && (w.v[i + 1] - level) * sign < 0) ++i;
  // The window ran out, or the two samples are equal and cannot be interpolated. The NaN carries
  // through the rise time's subtraction, and Finite gives the reason.
  if (i + 1 >= w.v.size() || w.v[i + 1] == w.v[i]) return NAN;
  // Linear between the two samples: level 0.3 between 0.2 and 0.6 lies 0.25 of a sample on.
  const double f = std::clamp((level - w.v[i]) / (w.v[i + 1] - w.v[i]), 0.0, 1.0);
  // Seconds from the window's start, so what counts is the difference of two calls on the same
  // wave.
  return (static_cast<double>(i) + f) / w.fs;
}

StepResult StepResponse(StepContext &c) {
  StepResult r;
  if (!c.digitiser.DcCoupled()) {
    r.skipped = "not measurable with this digitiser";
    return r;
  }
  // Each level held kHold codes: zero code, full scale (the full-scale step), then the
  // codes either side of the major carry (0x7FFF to 0x8000 and back); kRepeats times,
  // each step's responses averaged.
  constexpr int64_t kHold = 1024, kRepeats = 16;
  const int os = c.digitiser.Oversample();
  // The positions matter below: the step into level 1 is full scale, into 3 the carry upwards,
  // into 4 the carry back. Reordering this list means changing the calls to instants.
  const uint16_t levels[] = {0, 0xFFFF, 0x7FFF, 0x8000, 0x7FFF};
  constexpr auto kLevels = static_cast<int64_t>(std::size(levels));
  std::vector<uint16_t> codes(static_cast<std::size_t>(kLead), levels[0]);
  for (int64_t repeat = 0; repeat < kRepeats; ++repeat)
    for (const uint16_t level : levels) codes.insert(codes.end(), kHold, level);
  codes.insert(codes.end(), kTail, levels[kLevels - 1]);
  c.progress(0, 1);
  const Response response = c.digitiser.Play(codes, kLead, kRepeats * kLevels * kHold);
  // The instants of the step into level k of every repeat.
  const auto instants = [&](int64_t k) {
    // Counted in samples from the response's start: repeat 2, level 3 is (2 * 5 + 3) * 1024 =
    // 13312 codes in, times os.
    std::vector<int64_t> at;
    for (int64_t repeat = 0; repeat < kRepeats; ++repeat) at.push_back((repeat * kLevels + k) * kHold * os);
    return at;
  };
  const double lsb = 1 / 32768.0, periodSeconds = 1 / c.conditions.rate;
  const auto volts = c.digitiser.Volts();
  // The full-scale step: settling to +-1/2 LSB, overshoot, 10-90 % rise.
  const int64_t span = kHold / 2 * os;
  const StepWave full = ReadStep(response, instants(1), span, os);
  const double swing = full.final - full.initial;
  // The last sample outside the half-LSB band decides, not the first inside it, so ringing that
  // leaves the band again counts. The sample after it is the settled one, hence the + 1 below.
  std::size_t lastOutside = full.instant;
  double peak = full.final;
  for (std::size_t i = full.instant; i < full.settledTo; ++i) {
    if (std::abs(full.v[i] - full.final) > lsb / 2) lastOutside = i;
    peak = std::max(peak, full.v[i]);
  }
  const double settled = static_cast<double>(lastOutside + 1 - full.instant) / full.fs;
  const double rise = Crossing(full, full.initial + 0.9 * swing) - Crossing(full, full.initial + 0.1 * swing);
  // The major carry, up and down: the mean of their deviations from ideal steps at their
  // update instants. A delay of the transition deviates with opposite signs up and down,
  // and goes; an impulse, or a doublet, the same each way, and stays: that is the glitch,
  // its net area and its positive and negative lobes.
  const auto reach = static_cast<std::size_t>(int64_t{kModelReach} * os);
  const StepWave carry = ReadStep(response, instants(3), span, os), back = ReadStep(response, instants(4), span, os);
  const auto deviation = [](const StepWave &w, std::size_t i) { return w.v[i] - (i < w.instant ? w.initial : w.final); };
  double positive = 0, negative = 0;
  // From 16 codes before the update to 32 after it, the 48 code periods that the conditions state.
  for (std::size_t i = carry.instant - reach; i < carry.instant + 2 * reach; ++i) {
    // Halved for the mean of the two directions, and divided by the sample rate to make an area
    // over time. Each sample's share goes to the lobe of its sign.
    const double d = (deviation(carry, i) + deviation(back, i)) / 2 / carry.fs;
    (d > 0 ? positive : negative) += d;
  }
  // Fractions run from -1 to 1, so half the range turns them into volts: an area of 1e-9 on a 4 V
  // range is 2 nV s.
  const auto nanoVoltSeconds = [&](double area) {
    return volts ? Value::Of(area * ((*volts)[1] - (*volts)[0]) / 2 * 1e9) : Value::None("the digitiser does not say the volts of full scale");
  };
  // An excursion at or past the point where final begins to be averaged means that the output was
  // still moving there, so no time is given. Overshoot is not negative for this rising step, as
  // peak starts from final: a peak of 1.02 over a final of 1, with a swing of 2, is 1 %.
  r.figures = {{"settling_time", lastOutside + 1 >= full.instant + full.instant / 2 ? Value::None("not settled within the hold") : Value::Of(settled)},
               {"overshoot_percent", Value::Of(100 * (peak - full.final) / swing)},
               {"rise_time", Finite(rise, "no 10 % to 90 % crossing")},
               {"glitch_impulse", nanoVoltSeconds(positive + negative)},
               {"glitch_positive", nanoVoltSeconds(positive)},
               {"glitch_negative", nanoVoltSeconds(negative)}};
  r.conditions.push_back({"stimulus", "code 0 to 65535 (full scale), and 0x7FFF to 0x8000 and back (the major carry), each held " +
                                          std::to_string(kHold) + " codes at " + Number(c.conditions.rate) + " Hz, " +
                                          std::to_string(kRepeats) + " times, the responses averaged"});
  r.conditions.push_back({"settling", "from the code's update instant to the final value +-1/2 LSB"});
  r.conditions.push_back({"glitch", "the mean of the major carry's deviations up and down, each from an ideal step at its update instant, over " +
                                        std::to_string(3 * kModelReach) + " code periods: its net area and its positive and negative lobes"});
  r.conditions.push_back({"analyser band", "0 to " + Number(response.rate / 2) + " Hz (" + std::to_string(os) + " samples a code)"});
  r.conditions.push_back({"digitiser", c.digitiser.Describe()});
  const auto around = [&](const StepWave &w, double scale, const char *label) {
    Series s{label, {}, {}};
    // From 4 codes before the update to 20 after it, in signed numbers because the times before
    // the update are negative.
    for (auto i = static_cast<int64_t>(w.instant) - 4 * os; i < static_cast<int64_t>(w.instant) + 20 * os; ++i) {
      s.x.push_back(static_cast<double>(i - static_cast<int64_t>(w.instant)) / w.fs / periodSeconds);
      s.y.push_back((w.v[static_cast<std::size_t>(i)] - w.initial) * scale);
    }
    return s;
  };
  r.plots.push_back({"step_response", "Full-scale step", "time from the update (code periods)", "output (% of the step)", "", false,
                     {around(full, 100 / swing, "0 to 65535")}});
  r.plots.push_back({"step_response_carry", "The major carry, 0x7FFF to 0x8000", "time from the update (code periods)", "output (LSB)", "", false,
                     {around(carry, 32768, "0x7FFF to 0x8000")}});
  return r;
}

// One step as the table holds it. keys needs its space at both ends, since HasKey looks for a key
// between spaces and would miss the first or the last without them.
struct StepInfo {
  const char *name, *what, *standard;
  const char *keys;  // its figures and its points' keys, between spaces
  StepResult (*run)(StepContext &);
};

// StepNames keeps this order. ReadLimits refuses a key that a step writes but that is not listed
// here, as with imd_standard, whose value is a word and has no number to compare.
const StepInfo kSteps[] = {
    {"thd_n_vs_level", "THD+N against level", "AES17: THD+N ratio, level linearity", " level thd_n thd_n_percent sinad thd gain_error ", ThdNVsLevel},
    {"thd_n_vs_frequency", "THD+N against frequency", "AES17: THD+N ratio against frequency", " frequency thd_n thd_n_percent sinad thd sfdr ", ThdNVsFrequency},
    {"frequency_response", "Frequency response", "AES17: frequency response", " frequency gain ripple f_minus_3db image_rejection ", FrequencyResponse},
    {"dynamic_range", "Dynamic range", "AES17: dynamic range; IEC 61672-1: A-weighting", " dynamic_range dynamic_range_a ", DynamicRange},
    {"idle_noise", "Idle channel noise", "AES17: idle channel noise", " idle_snr idle_snr_a noise_density noise_volts ", IdleNoise},
    {"imd", "Intermodulation", "SMPTE RP 120; IEC 60268-3 difference-frequency (CCIF)", " imd imd_d2 imd_d3 ", Intermodulation},
    {"static_linearity", "Static transfer", "IEEE Std 1658",
     " offset offset_volts gain_error_percent inl_max inl_max_code inl_best_fit_max inl_best_fit_max_code dnl_max dnl_max_code dnl_rms monotonic ",
     StaticLinearity},
    {"step_response", "Step response", "IEEE Std 1658: settling time, glitch impulse", " settling_time overshoot_percent rise_time glitch_impulse glitch_positive glitch_negative ",
     StepResponse},
};

} // namespace

const std::vector<std::string> &StepNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const StepInfo &s : kSteps) n.emplace_back(s.name);
    return n;
  }();
  return names;
}

bool IsStep(const std::string &name) {
  return std::any_of(std::begin(kSteps), std::end(kSteps), [&](const StepInfo &s) { return name == s.name; });
}

std::string StepSummary(const std::string &name) {
  for (const StepInfo &s : kSteps)
    if (name == s.name) return std::string(s.what) + " (" + s.standard + ")";
  return {};
}

bool HasKey(const std::string &step, const std::string &key) {
  // The spaces make the match whole: for a step that had thd_n alone, thd would not be found.
  for (const StepInfo &s : kSteps)
    if (step == s.name) return !key.empty() && std::string(s.keys).find(" " + key + " ") != std::string::npos;
  return false;
}

// 48000 Hz gives 20 to 20000 Hz. 32000 Hz, whose half lies below the standard low-pass, gives 0 to
// 16000 Hz, and 384000 Hz gives 0 to 192000 Hz.
std::pair<double, double> DefaultBand(double rate) {
  if (rate <= 192000 && rate / 2 > kStandardLowPassHz) return {20, kStandardLowPassHz};
  return {0, rate / 2};
}

std::string TimingWords(const Timing &t) {
  char text[160];
  // Rounded to a tenth first: -0.04 ppm becomes minus zero, adding 0.0 makes that plus zero, and
  // the text reads +0.0.
  std::snprintf(text, sizeof text, "latency %.1f ms, its clock %+.1f ppm against the board's (the medians of %d plays)", t.latencySeconds * 1e3,
                std::round(t.clockPpm * 10) / 10 + 0.0, t.plays);  // no "-0.0"
  return text;
}

// from is the number of alignments to pass over: 0 takes them all, while RunStep gives the count
// from before its step. With nothing after it there is no timing. Medians keep a single stray play
// from moving the result.
std::optional<Timing> TimingOf(const std::vector<Alignment> &alignments, std::size_t from) {
  if (alignments.size() <= from) return std::nullopt;
  std::vector<double> latency, ppm;
  for (std::size_t i = from; i < alignments.size(); ++i) latency.push_back(alignments[i].latencySeconds), ppm.push_back(alignments[i].clockPpm);
  return Timing{MedianOf(latency), MedianOf(ppm), static_cast<int>(latency.size())};
}

// Runs a step and fills in what its function leaves out: name, words, standard and timing. The
// alignments are counted before the run, so that the timing covers this step's plays alone. An
// unknown name gives an empty result.
StepResult RunStep(const std::string &name, StepContext &context) {
  for (const StepInfo &s : kSteps)
    if (name == s.name) {
      const std::size_t before = context.digitiser.Alignments().size();
      StepResult r = s.run(context);
      r.timing = TimingOf(context.digitiser.Alignments(), before);
      for (auto &[key, words] : r.conditions)
        if (key == "digitiser" && r.timing) words += "; " + TimingWords(*r.timing);
      r.name = s.name;
      r.what = s.what;
      r.standard = s.standard;
      return r;
    }
  return {};
}

} // namespace bench
