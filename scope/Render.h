// Drawing the scope's view of a WAV file into an image: the overview of the whole
// file with the visible span marked, the waveform of the span, and its spectrogram,
// with axes in seconds, codes and hertz. The window and the headless --png output
// both draw through here, so they show the same.
#ifndef SCOPE_RENDER_H
#define SCOPE_RENDER_H

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Decimate.h"
#include "Measure.h"
#include "Trace.h"
#include "Plotted.h"
#include "Readouts.h"
#include "View.h"

namespace scope {

// Where each part of the view lies in an image of that size.
struct Layout {
  QRect overview, waveform, spectrogram, colourBar;
  static Layout For(QSize size);
};

// Pixels per sample from which the waveform shows each code as a step with a dot.
constexpr double kDotsFrom = 4;

// A part of the picture and what it shows: the view's time across; the view's values
// (codes, or float samples), or frequencies from 0 Hz to topHz, upwards.
class Geometry {
public:
  Geometry(const QRect &rect, View view, double topHz = 0) : rect_(rect), view_(view), topHz_(topHz) {}
  double XOfTime(double t) const { return rect_.left() + (t - view_.from) / view_.Length() * rect_.width(); }
  double TimeOfX(double x) const { return view_.from + (x - rect_.left()) / rect_.width() * view_.Length(); }
  int YOfCode(double code) const {
    const double y = (code - view_.lowCode) / (view_.highCode - view_.lowCode) * (rect_.height() - 5);
    return rect_.bottom() - 2 - static_cast<int>(std::lround(std::clamp(y, -1e6, 1e6)));
  }
  double CodeOfY(double y) const {
    return view_.lowCode + (rect_.bottom() - 2 - y) / (rect_.height() - 5) * (view_.highCode - view_.lowCode);
  }
  double FrequencyOfY(double y) const { return (rect_.bottom() + 0.5 - y) / rect_.height() * topHz_; }
  double YOfFrequency(double hz) const { return rect_.bottom() + 0.5 - hz / topHz_ * rect_.height(); }

private:
  QRect rect_;
  View view_;
  double topHz_;
};


// Each sample in view as it is drawn when zoomed in: its dot, and its code.
struct SamplePoint {
  QPointF at;
  double code;  // the value
};
std::vector<SamplePoint> SamplePoints(const Trace &trace, View view, const QRect &waveform);

// The parts of the view, to draw all or some of them.
enum Parts { kOverview = 1, kWaveform = 2, kSpectrogram = 4, kAllParts = 7 };


// The last spectrogram drawn, for the next to take what it can. When the next shows the
// same file, band, levels and size, its view moved on by whole columns (as Follow moves
// it), only the new columns, and those whose samples were not all in the file yet, are
// computed; the rest are moved over. A narrow band's decimated samples are taken over
// likewise, so that each is filtered once.
struct SpectrogramCache {
  const Trace *trace = nullptr;
  View view;
  QImage columns;    // the spectrogram as drawn
  int complete = 0;  // the columns from the left drawn with all their samples
  std::shared_ptr<const dsp::DecimatedRun> decimated;
};

// What the spectrum plot shows: the analysis of the span (made when none is given), under
// it a reference kept for comparison, and over it the overlay's (made when there is an
// overlay and none is given).
struct SpectrumPlot {
  const Analysis *analysis = nullptr;
  const Analysis *reference = nullptr;
  const Analysis *overlay = nullptr;
};

// Draws the view; with a cache, the spectrogram reuses what it can of the last one. With
// an overlay, another capture's waveform is drawn over the trace's, time-aligned (both
// from their files' starts) and on the same scale of full scale: the board's analog
// output over its codes.
void Render(QImage &image, const Trace &trace, View view, int parts = kAllParts, SpectrogramCache *cache = nullptr,
            SpectrumPlot plot = {}, const Trace *overlay = nullptr);


// The spectrogram's level in dB (0 dB: a full-scale sine) at a point of it.
double SpectrogramDbAt(const Trace &trace, View view, const QRect &spectrogram, QPoint at);

// The labels beside the waveform, round in the unit shown: values, signed samples (value
// - zero), or dBFS, whose labels stand at round levels on both sides of the middle.
struct LevelTick {
  double code;
  QString text;
};
std::vector<LevelTick> LevelTicks(View view, const QRect &waveform);

// What the plot of that spectrum shows at column x of its rect: the frequency there, and
// the level drawn, in dBFS (NaN where nothing is drawn).
struct SpectrumPoint {
  double hz = NAN, dbfs = NAN;
};
SpectrumPoint SpectrumPlotAt(const Analysis &analysis, const Trace &trace, View view, const QRect &plot, int x);

} // namespace scope

#endif
