#include "Readouts.h"

#include <algorithm>
#include <cmath>

namespace scope {

using enum dsp::Figure;

QString HertzText(double hz) {
  if (hz >= 1e6) return QString::number(hz / 1e6, 'g', 4) + QStringLiteral(" MHz");
  if (hz >= 1e3) return QString::number(hz / 1e3, 'g', 4) + QStringLiteral(" kHz");
  return QString::number(hz, 'g', 4) + QStringLiteral(" Hz");
}

QString FigureLabel(dsp::Figure figure) { return QString::fromUtf8(dsp::NameOf(figure).label); }

QString FigureUnit(dsp::Figure figure) { return QString::fromUtf8(dsp::NameOf(figure).unit); }

QString SpectrumSettingsText(const Analysis &analysis, View view) {
  const dsp::PowerSpectrum &s = Drawn(analysis);
  if (s.Empty()) return QString::fromUtf8(dsp::Sentence(dsp::Verdict::kTooFew));
  const dsp::SpectrumSettings &measured = analysis.spectrum.settings;
  QString text = QStringLiteral("%1, %2 %3, %4 %5 %6 %7, %8 %9, %10 %11 %12 %13")
                     .arg(QString::fromUtf8(dsp::Name(s.settings.window)))
                     .arg(s.settings.size)
                     .arg(FigureUnit(kFftSize), view.maxHold ? QStringLiteral("max-hold over") : FigureLabel(kAverages))
                     .arg(s.segments)
                     .arg(FigureLabel(kSegmentsInSpan))
                     .arg(s.segmentsInSpan)
                     .arg(FigureLabel(kRbw), HertzText(s.RbwHz()), FigureLabel(kBandLow), HertzText(measured.bandLow), FigureLabel(kBandHigh),
                          HertzText(measured.bandHigh));
  if (&s != &analysis.spectrum) text += QStringLiteral(" (figures from %1 %2)").arg(measured.size).arg(FigureUnit(kFftSize));
  if (analysis.end - analysis.first < analysis.asked)
    text += QStringLiteral(" (the first %1 s measured)").arg(static_cast<double>(analysis.end - analysis.first) / s.rate, 0, 'g', 4);
  return text;
}

QStringList FigureLines(const Analysis &analysis, const Analysis *reference) {
  const dsp::Figures &f = analysis.figures;
  // A level and its unit, to two decimals.
  const auto level = [](double value, dsp::Figure figure) { return QStringLiteral("%1 %2").arg(value, 0, 'f', 2).arg(FigureUnit(figure)); };
  if (f.verdict == dsp::Verdict::kTwoTones) {
    const dsp::Intermodulation &im = f.intermodulation;
    // A figure whose products lie under the noise is the bound it lies below.
    const auto product = [&](double db, double belowDb, dsp::Figure figure) {
      return std::isnan(db) ? QStringLiteral("below the noise: < %1").arg(level(belowDb, figure)) : level(db, figure);
    };
    const QString imd = std::isnan(im.imdDb) ? product(im.imdDb, im.imdBelowDb, kImd)
                                             : QStringLiteral("%1, %2 %3").arg(level(im.imdDb, kImd)).arg(im.imdPercent, 0, 'g', 3).arg(FigureUnit(kImdPercent));
    QStringList lines{QStringLiteral("two tones: %1 %2 %3, %4 %5 %6")
                          .arg(HertzText(im.lowHz), FigureLabel(kLowToneLevel), level(im.lowDbfs, kLowToneLevel), HertzText(im.highHz),
                               FigureLabel(kHighToneLevel), level(im.highDbfs, kHighToneLevel)),
                      QStringLiteral("%1 (%2) %3").arg(FigureLabel(kImd), im.smpte ? QStringLiteral("SMPTE") : QStringLiteral("CCIF"), imd)};
    if (!im.smpte)
      lines << QStringLiteral("%1 %2   %3 %4").arg(FigureLabel(kImdD2), product(im.d2Db, im.d2BelowDb, kImdD2), FigureLabel(kImdD3),
                                                  product(im.d3Db, im.d3BelowDb, kImdD3));
    return lines;
  }
  if (f.verdict == dsp::Verdict::kSweep)
    return {QStringLiteral("a swept tone, %1 %2 %3 %4: no tone figures")
                .arg(FigureLabel(kSweepFrom), level(f.sweepFromHz, kSweepFrom), FigureLabel(kSweepTo), level(f.sweepToHz, kSweepTo))};
  const dsp::SpectrumSettings &band = analysis.spectrum.settings;
  if (f.verdict == dsp::Verdict::kOutsideBand)
    return {QStringLiteral("%1 %2 %3, outside the band %4 to %5: no figures in it")
                .arg(level(f.hz, kFundamentalFrequency), FigureLabel(kFundamentalLevel), level(f.dbfs, kFundamentalLevel),
                     HertzText(band.bandLow), HertzText(band.bandHigh))};
  if (f.verdict != dsp::Verdict::kTone) return {QString::fromUtf8(dsp::Sentence(f.verdict))};
  // A figure and its unit (none for a number of bits), and with a reference that has a
  // tone too, how far it moved.
  const bool compared = reference && reference->figures.verdict == dsp::Verdict::kTone;
  const auto figure = [&](double dsp::Figures::*member, dsp::Figure name) {
    const double value = f.*member;
    if (value == -INFINITY) return QStringLiteral("below the noise");
    const QString unit = FigureUnit(name);
    QString text = QString::number(value, 'f', 2) + (unit == QStringLiteral("bits") ? QString() : ' ' + unit);
    const double change = compared ? value - reference->figures.*member : NAN;
    if (std::isfinite(change)) text += QStringLiteral(" (%1%2)").arg(change >= 0 ? QStringLiteral("+") : QString()).arg(change, 0, 'f', 2);
    return text;
  };
  const QString tone = QStringLiteral("%1 %2 %3").arg(level(f.hz, kFundamentalFrequency), FigureLabel(kFundamentalLevel),
                                                       figure(&dsp::Figures::dbfs, kFundamentalLevel));
  if (std::isnan(f.sinadDb)) {
    QStringList lines{tone, QStringLiteral("no noise figures: the %1 window's leakage of the tone covers the band (another window, or a coherent record taken whole)")
                                .arg(QString::fromUtf8(dsp::Name(band.window)))};
    if (std::isfinite(f.fitSinadDb)) lines << QStringLiteral("%1 %2, of the whole band").arg(FigureLabel(kSineFitSinad), level(f.fitSinadDb, kSineFitSinad));
    return lines;
  }
  const bool narrowed = band.bandLow > 0 || band.bandHigh < analysis.spectrum.rate / 2;
  const auto labelled = [&](dsp::Figure name, double dsp::Figures::*member) { return FigureLabel(name) + ' ' + figure(member, name); };
  QStringList lines{tone,
                    QStringLiteral("%1   %2%3 (%4 %5)")
                        .arg(labelled(kSinad, &dsp::Figures::sinadDb), labelled(kEnob, &dsp::Figures::enob),
                             narrowed ? QStringLiteral(" of the band") : QString(), figure(&dsp::Figures::enobSinad, kEnobSinad), FigureLabel(kEnobSinad)),
                    labelled(kSnr, &dsp::Figures::snrDb),
                    QStringLiteral("%1   %2").arg(labelled(kThd, &dsp::Figures::thdDb), labelled(kThdN, &dsp::Figures::thdNDb)),
                    QStringLiteral("%1 %2 %3").arg(labelled(kSfdr, &dsp::Figures::sfdrDbc), FigureLabel(kSpurFrequency), HertzText(f.spurHz)) +
                        (f.spurHarmonic > 0 ? QStringLiteral(" (%1%2)").arg(FigureLabel(kSpurHarmonic)).arg(f.spurHarmonic) : QString()),
                    labelled(kNoiseDensity, &dsp::Figures::noiseDbfsPerHz)};
  for (const dsp::Harmonic &h : f.harmonics)
    if (h.measured)
      lines << QStringLiteral("%1%2 %3   %4").arg(FigureLabel(kHarmonicLevel)).arg(h.order).arg(HertzText(h.hz))
                   .arg(std::isfinite(h.dbc) ? QStringLiteral("%1 %2").arg(h.dbc, 0, 'f', 1).arg(FigureUnit(kHarmonicLevel)) : QStringLiteral("below the noise"));
  if (compared) lines << QStringLiteral("(in brackets: the change from the reference)");
  return lines;
}

QString MeasurementsText(const Analysis &analysis, bool betweenCursors, const Analysis *overlay, const QString &overlayName) {
  const Levels &levels = analysis.levels;
  if (levels.samples < 2) return QStringLiteral("nothing to measure\n");
  // Codes to their last digit; float samples to a 24-bit step.
  const bool floating = analysis.format.floating;
  const auto value = [&](double v, int codeDecimals) { return floating ? QString::number(v, 'f', 7) : QString::number(v, 'f', codeDecimals); };
  const auto labelled = [&](dsp::Figure figure, const QString &text) { return FigureLabel(figure) + ' ' + text; };
  QString text = QStringLiteral("%1: %2 %3   %4   %5   %6   %7   %8 %9 (%10 %11, %12 %13 %14)")
                     .arg(betweenCursors ? QStringLiteral("between the cursors") : QStringLiteral("in view"))
                     .arg(levels.samples)
                     .arg(QString::fromUtf8(dsp::UnitOf(kSamples, floating)),
                          labelled(kLowest, value(levels.lowest, 0)), labelled(kHighest, value(levels.highest, 0)),
                          labelled(kPeakToPeak, value(levels.highest - levels.lowest, 0)), labelled(kMean, value(levels.mean, 2)),
                          labelled(kRms, value(levels.rms, 1)), QString::fromUtf8(dsp::UnitOf(kRms, floating)))
                     .arg(levels.rmsDbfs, 0, 'f', 2)
                     .arg(FigureUnit(kRmsLevel), FigureLabel(kAcRmsLevel))
                     .arg(levels.acRmsDbfs, 0, 'f', 2)
                     .arg(FigureUnit(kAcRmsLevel));
  if (levels.atRails > 0) text += QStringLiteral("   %1 %2").arg(levels.atRails).arg(FigureLabel(kAtRails));
  // Always two lines, so that the window's layout does not jump.
  const QStringList figures = FigureLines(analysis);
  text += '\n' + QStringList(figures.mid(0, 5)).join(QStringLiteral("   "));
  if (analysis.end - analysis.first < analysis.asked)
    text += QStringLiteral("   (of the first %1 s)").arg(static_cast<double>(analysis.end - analysis.first) / analysis.spectrum.rate, 0, 'g', 4);
  if (overlay) {
    // The overlay's own figures, of the same span in time.
    const QStringList lines = FigureLines(*overlay);
    text += QStringLiteral("\noverlay %1: %2").arg(overlayName, QStringList(lines.mid(0, 5)).join(QStringLiteral("   ")));
  }
  return text;
}

QString CursorText(const Trace &trace, View view, int64_t first, int64_t end) {
  if (!std::isfinite(view.cursorA) || !std::isfinite(view.cursorB)) return {};
  const int rate = trace.Rate();
  const double dt = std::abs(view.cursorB - view.cursorA);
  const std::vector<double> a = trace.Values(static_cast<int64_t>(view.cursorA * rate), 1),
                            b = trace.Values(static_cast<int64_t>(view.cursorB * rate), 1);
  QString text = QStringLiteral("Δt %1 s   1/Δt %2 Hz   %3 samples").arg(dt, 0, 'f', DecimalsFor(rate)).arg(dt > 0 ? 1 / dt : 0, 0, 'g', 7).arg(end - first);
  if (!a.empty() && !b.empty())
    text += QStringLiteral("   %1 %2").arg(view.format.floating ? QStringLiteral("Δ") : QStringLiteral("Δcode")).arg(b[0] - a[0], 0, 'g', 10);
  return text;
}

QString SpectrumReadoutText(const Analysis &plotted, View view, double pointerHz) {
  QStringList parts;
  const auto level = [&](double hz) { return SpectrumLevelAt(plotted, view, hz); };
  if (std::isfinite(pointerHz)) {
    const double db = level(pointerHz);
    parts << QStringLiteral("%1 Hz").arg(pointerHz, 0, 'f', 1);
    if (!std::isnan(db)) parts << QStringLiteral("%1 dBFS").arg(db, 0, 'f', 1);
  }
  if (std::isfinite(view.markerHz))
    parts << QStringLiteral("M %1 Hz %2 dBFS").arg(view.markerHz, 0, 'f', 1).arg(level(view.markerHz), 0, 'f', 1);
  // The delta: from the delta marker to the marker, or else to the pointer.
  const double to = std::isfinite(view.markerHz) ? view.markerHz : pointerHz;
  if (std::isfinite(view.deltaHz) && std::isfinite(to))
    parts << QStringLiteral("Δ %1 Hz %2 dB").arg(to - view.deltaHz, 0, 'f', 1).arg(level(to) - view.deltaDb, 0, 'f', 1);
  return parts.join(QStringLiteral("   "));
}

QString SampleReadoutText(const Trace &trace, const SampleFormat &format, double moment, const Trace *overlay) {
  const auto sample = static_cast<int64_t>(std::floor(moment * trace.Rate()));
  const std::vector<double> value = trace.Values(sample, 1);
  if (value.empty()) return {};
  const double t = static_cast<double>(sample) / trace.Rate();
  QString text = QStringLiteral("%1 s   sample %2   %3 %4")
                     .arg(t, 0, 'f', DecimalsFor(trace.Rate()))
                     .arg(sample)
                     .arg(format.floating ? QStringLiteral("value") : QStringLiteral("code"))
                     .arg(value[0], 0, 'g', 10);
  if (format.volts) text += QStringLiteral(" (%1 V)").arg(format.Volts(value[0]), 0, 'g', 6);
  if (overlay && overlay->Rate() > 0) {
    // The overlay's sample at the same moment.
    const std::vector<double> over = overlay->Values(static_cast<int64_t>(std::floor(moment * overlay->Rate())), 1);
    if (!over.empty()) {
      text += QStringLiteral("   overlay %1").arg(over[0], 0, 'g', 7);
      if (overlay->Format().volts) text += QStringLiteral(" (%1 V)").arg(overlay->Format().Volts(over[0]), 0, 'g', 6);
    }
  }
  return text;
}

QString StatusText(const Trace &trace, const QString &name, int64_t bytes) {
  // Of a file not shown, its format is not known.
  if (trace.Path().empty() || !trace.Error().empty() || trace.Rate() <= 0)
    return name.isEmpty() ? QStringLiteral("F1: keys") : name + QStringLiteral("   F1: keys");
  return QStringLiteral("%1   %2 Hz, %3, channel %4 of %5, %6 s, %7 MB   F1: keys")
      .arg(name)
      .arg(trace.Rate())
      .arg(QString::fromStdString(trace.Format().Name()))
      .arg(trace.Channel() + 1)
      .arg(trace.Channels())
      .arg(trace.Seconds(), 0, 'f', 3)
      .arg(static_cast<double>(bytes) / 1e6, 0, 'f', 1);
}

QString TriggerText(const Trigger &trigger) {
  if (trigger.GetEdge() == Edge::kOff) return QStringLiteral("Trigger off (T)");
  return QStringLiteral("Trigger: %1 through %2, hold-off %3 s%4")
      .arg(trigger.GetEdge() == Edge::kRising ? QStringLiteral("rising") : QStringLiteral("falling"))
      .arg(trigger.Level(), 0, 'f', 1)
      .arg(trigger.HoldOff(), 0, 'g', 6)
      .arg(trigger.Fired() ? QString() : QStringLiteral(" (waiting)"));
}

int DecimalsFor(int rate) { return std::clamp(static_cast<int>(std::ceil(std::log10(std::max(rate, 1)))), 0, 9); }
} // namespace scope
