// The scope's texts for people: a frequency, a figure's label and unit, how a spectrum
// was taken, its figures, and the window's footer and readouts. Drawing and the window
// both take them from here.
#ifndef SCOPE_READOUTS_H
#define SCOPE_READOUTS_H

#include <QString>
#include <QStringList>

#include "FigureTable.h"
#include "Measure.h"
#include "Plotted.h"
#include "Trigger.h"
#include "View.h"

namespace scope {

// Hz, kHz or MHz, to four digits.
QString HertzText(double hz);
// A figure's label and unit as the table of figures names them.
QString FigureLabel(dsp::Figure figure);
QString FigureUnit(dsp::Figure figure);
// How that spectrum was taken: window, size, averages, RBW and band.
QString SpectrumSettingsText(const Analysis &analysis, View view);
// Its figures, a line each: the tone, SINAD and ENOB, SNR, THD, SFDR, noise density,
// the harmonics; or why there are none. With a reference, what each figure moved.
QStringList FigureLines(const Analysis &analysis, const Analysis *reference = nullptr);
// The footer's levels and figures of the span measured (between the cursors, or in
// view); with an overlay, its figures of the same span under them.
QString MeasurementsText(const Analysis &analysis, bool betweenCursors, const Analysis *overlay = nullptr, const QString &overlayName = {});
// What the cursors span, of samples [first, end) of the trace; empty without both.
QString CursorText(const Trace &trace, View view, int64_t first, int64_t end);
// The spectrum view's pointer (NaN: none), marker and delta, as the readout says them.
QString SpectrumReadoutText(const Analysis &plotted, View view, double pointerHz);
// The readout at a moment of the trace, values of format: the time and number of the
// sample there and its value (in volts too where the format says them), and the
// overlay's value then; empty where the trace has no sample.
QString SampleReadoutText(const Trace &trace, const SampleFormat &format, double moment, const Trace *overlay);
// The status line of the trace, its file named name and of bytes: its rate, format,
// channel, length and size; of a file not shown, nothing but its name.
QString StatusText(const Trace &trace, const QString &name, int64_t bytes);
// The trigger, as the footer says it.
QString TriggerText(const Trigger &trigger);
// Decimals that tell neighbouring samples apart at rate.
int DecimalsFor(int rate);

} // namespace scope

#endif
