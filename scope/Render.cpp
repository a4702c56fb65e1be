#include "Render.h"

#include <CaptureFormat.h>
#include <QPainter>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "Measure.h"
#include "Spectrogram.h"
#include "Units.h"

namespace scope {

namespace {

// The view's colours, each named once.
constexpr QRgb kBackground = 0xFF101418;
constexpr QRgb kTrace = 0xFF7FE0C8;
constexpr QRgb kDot = 0xFFFFD060;  // a sample's dot, the tone and its figures
constexpr QRgb kOffRange = 0xFFFF5050;
constexpr QRgb kOverviewTrace = 0xFF5A7A74;
constexpr QRgb kOverlay = 0xFFFF9A40;  // another capture's waveform over the trace's
constexpr QRgb kGrid = 0xFF2A2E31;  // white at 28/255 over the background
constexpr QColor kAxis{150, 160, 170};
constexpr QColor kTriggerColour{120, 200, 255};
constexpr QColor kCursorA{255, 208, 96};  // also the overview's mark of the span shown
constexpr QColor kCursorB{255, 120, 200};
constexpr QColor kReferenceColour{110, 110, 150};
constexpr QColor kMarkerColour = kCursorB;
constexpr QColor kDeltaColour = kTriggerColour;

// viridis, from dark blue through green to yellow: perceptually uniform.
constexpr std::array<std::array<int, 3>, 11> kViridis{{{68, 1, 84}, {72, 35, 116}, {64, 67, 135}, {52, 94, 141},
                                                         {41, 120, 142}, {32, 144, 140}, {34, 167, 132}, {68, 190, 112},
                                                         {121, 209, 81}, {189, 222, 38}, {253, 231, 36}}};

QRgb Viridis(double v) {
  v = (std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0)) * (kViridis.size() - 1);
  const auto i = std::min<std::size_t>(static_cast<std::size_t>(v), kViridis.size() - 2);
  const double f = v - static_cast<double>(i);
  int c[3];
  for (int k = 0; k < 3; ++k) c[k] = static_cast<int>(std::lround(kViridis[i][k] * (1 - f) + kViridis[i + 1][k] * f));
  return qRgb(c[0], c[1], c[2]);
}

// A line from y0 to y1 at x, within rect.
void VerticalLine(QImage &image, const QRect &rect, int x, int y0, int y1, QRgb color) {
  if (y0 > y1) std::swap(y0, y1);
  y0 = std::max({y0, rect.top(), 0});
  y1 = std::min({y1, rect.bottom(), image.height() - 1});
  if (x < 0 || x >= image.width() || y0 > y1) return;
  // One scanLine() for the whole line: each call checks whether the image must be copied.
  uchar *pixel = image.scanLine(y0) + x * sizeof(QRgb);
  for (int y = y0; y <= y1; ++y, pixel += image.bytesPerLine()) *reinterpret_cast<QRgb *>(pixel) = color;
}

// The multiples of step from from to to, at most kMostTicks of them: a loop over
// them ends even where step is below the resolution of the numbers.
constexpr int kMostTicks = 1000;
template <typename Tick> void ForEachTick(double from, double to, double step, Tick tick) {
  if (!(step > 0) || !std::isfinite(from) || !std::isfinite(to)) return;
  const double first = std::ceil(from / step), last = std::floor(to / step);
  if (!(last - first < kMostTicks)) return;
  for (int i = 0; first + i <= last; ++i) tick((first + i) * step);  // counted: first + 1 may equal first
}

QString SecondsText(double t, double step) {
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step))), 0, 9);
  return QString::number(t, 'f', decimals) + QStringLiteral(" s");
}

// Codes above or below the range shown: a mark at that edge of the waveform.
void MarkOffRange(QImage &image, const QRect &rect, int x, bool above, bool below) {
  if (above) VerticalLine(image, rect, x, rect.top(), rect.top() + 3, kOffRange);
  if (below) VerticalLine(image, rect, x, rect.bottom() - 3, rect.bottom(), kOffRange);
}

// One vertical min/max line per column, from the pyramid or from the values themselves.
void DrawColumns(QImage &image, const Trace &trace, View view, const QRect &rect, bool exact, QRgb colour) {
  const double rate = trace.Rate();
  const double perColumn = view.Length() * rate / rect.width();
  const auto first = static_cast<int64_t>(std::floor(view.from * rate));
  std::vector<double> values;
  if (exact) values = trace.Values(first, static_cast<int64_t>(std::ceil(view.to * rate)) - first + 1);
  for (int x = 0; x < rect.width(); ++x) {
    const double a = view.from * rate + x * perColumn;
    const auto begin = static_cast<int64_t>(std::floor(a)), end = static_cast<int64_t>(std::ceil(a + perColumn));
    Range r;
    if (exact) {
      const int64_t lo = std::clamp<int64_t>(begin - first, 0, static_cast<int64_t>(values.size()));
      const int64_t hi = std::clamp<int64_t>(end - first + 1, lo, static_cast<int64_t>(values.size()));
      r = RangeOf(values.data() + lo, static_cast<std::size_t>(hi - lo), 0);
    } else {
      r = trace.MinMax().Of(begin, end);
    }
    if (r.Empty()) continue;
    VerticalLine(image, rect, rect.left() + x, Geometry(rect, view).YOfCode(r.high), Geometry(rect, view).YOfCode(r.low), colour);
    MarkOffRange(image, rect, rect.left() + x, r.high > view.highCode, r.low < view.lowCode);
  }
}

void DrawWaveform(QImage &image, QPainter &painter, const Trace &trace, View view, const QRect &rect, QRgb colour = kTrace) {
  const double perColumn = view.Length() * trace.Rate() / rect.width();
  if (perColumn >= 1) return DrawColumns(image, trace, view, rect, perColumn < Pyramid::kBlock, colour);
  // Zoomed in: each code as a step, with a dot where it starts.
  const std::vector<SamplePoint> points = SamplePoints(trace, view, rect);
  const double step = 1.0 / perColumn;
  painter.setPen(QColor::fromRgb(colour));
  for (std::size_t i = 0; i < points.size(); ++i) {
    const QPointF &p = points[i].at;
    painter.drawLine(p, p + QPointF(step, 0));
    if (i > 0) painter.drawLine(QPointF(p.x(), points[i - 1].at.y()), p);
  }
  for (const SamplePoint &p : points)
    MarkOffRange(image, rect, static_cast<int>(p.at.x()), p.code > view.highCode, p.code < view.lowCode);
  if (step >= kDotsFrom) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(kDot));
    for (const SamplePoint &p : points) painter.drawEllipse(p.at, 2.0, 2.0);
    painter.setBrush(Qt::NoBrush);
  }
}

dsp::SampleSource FileSamples(const Trace &trace) {
  return {static_cast<double>(trace.Rate()), trace.Samples(), [&trace](int64_t first, int n, float *out) { trace.Fractions(first, n, out); }};
}

// The bins that the row at y of a spectrogram in rect shows, up to top Hz: all from its
// lower edge to its upper one.
std::pair<int, int> BinsOfRow(const dsp::SpectrogramColumns &columns, const QRect &rect, double top, int y) {
  const double nyquist = columns.Rate() / 2.0;
  const int half = columns.Size() / 2;
  const Geometry geometry(rect, {}, top);
  const double high = geometry.FrequencyOfY(y - 0.5), low = geometry.FrequencyOfY(y + 0.5);
  const int a = static_cast<int>(std::lround(low / nyquist * half)), b = static_cast<int>(std::lround(high / nyquist * half));
  return {std::clamp(a, 0, half), std::clamp(std::max(a, b), 0, half)};
}

// The columns of the view's spectrogram: decimated when the band is a small part of the
// spectrum. Each column filters only the samples of its own transform, at most as many
// as the widest transform of the full band takes (or a few bins' worth), unless the whole
// view holds fewer: then it is decimated whole, and its columns take as many as they
// like. Only the columns from time from to time to are read: all of them to draw, one
// for the readout. onItsOwn says whether each column filters its own samples.
dsp::SpectrogramColumns ColumnsFor(const Trace &trace, View view, const QRect &rect, double from, double to,
                                   std::shared_ptr<const dsp::DecimatedRun> *kept = nullptr, bool *onItsOwn = nullptr) {
  constexpr int kMostPerColumn = 16384;  // input samples
  constexpr int kLeastPerColumn = 32;    // decimated samples
  const double top = TopHz(trace, view);
  const int factor = static_cast<int>(std::floor(trace.Rate() / 2.0 / top / 1.25));
  if (factor < 4) {
    if (kept) kept->reset();
    return {FileSamples(trace), FftSize(trace, view, rect.width(), rect.height())};
  }
  const double rate = static_cast<double>(trace.Rate()) / factor;
  const int nfft = FftSizeAt(rate, view.Length(), top, rect.width(), rect.height());
  const int fits = static_cast<int>(std::bit_floor(static_cast<unsigned>(kMostPerColumn / factor)));
  const int own = std::min(nfft, std::max(kLeastPerColumn, fits));
  const double eachOnItsOwn = static_cast<double>(rect.width()) * (own + dsp::kDecimatorReach) * factor;  // input samples
  if (view.Length() * trace.Rate() <= eachOnItsOwn) return {dsp::Decimated(FileSamples(trace), from, to, factor, nfft, kept), nfft};
  if (kept) kept->reset();
  if (onItsOwn) *onItsOwn = true;
  return {dsp::DecimatedOnDemand(FileSamples(trace), factor), own};
}

double Db(const std::vector<float> &power, std::pair<int, int> bins) {
  const float peak = *std::max_element(power.begin() + bins.first, power.begin() + bins.second + 1);
  return 10 * std::log10(std::max<double>(peak, 1e-18));
}

// Within the file: the column at x has something to show.
bool InFile(const Trace &trace, double t) { return t >= 0 && t * trace.Rate() < static_cast<double>(trace.Samples()); }

// Qt fills and paints with AVX and may leave the upper halves of the vector registers
// dirty; then every SSE instruction after it (the baseline-built code here: windowing,
// powers, each pixel's colour) pays for the transition. Clearing them first keeps a
// spectrogram several times faster.
void ClearUpperVectorState() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx")) asm volatile("vzeroupper" ::: "memory");
#endif
}

// The colours of levels from lowDb (the darkest) to highDb (the brightest), looked up by
// a power's float bits: its exponent and six bits of its mantissa, so that no pixel needs
// a logarithm. Each entry is the colour of its interval's geometric middle, within 0.04 dB.
class ColourScale {
public:
  ColourScale(double lowDb, double highDb) : lowDb_(lowDb), highDb_(highDb), colours_(std::size_t{1} << kKeyBits) {
    for (uint32_t key = 0; key < colours_.size(); ++key) {
      const float middle = std::bit_cast<float>((key << kDropped) | (1u << (kDropped - 1)));
      colours_[key] = std::isfinite(middle) ? Viridis((10 * std::log10(static_cast<double>(middle)) - lowDb) / (highDb - lowDb))
                                            : Viridis(1);
    }
  }
  // The last scale made, made again only for other levels.
  static const ColourScale &For(double lowDb, double highDb) {
    thread_local std::optional<ColourScale> last;
    if (!last || last->lowDb_ != lowDb || last->highDb_ != highDb) last.emplace(lowDb, highDb);
    return *last;
  }
  // For a power from 0 up (a NaN is taken as 0).
  QRgb operator()(float power) const { return colours_[std::bit_cast<uint32_t>(power > 0 ? power : 0.0f) >> kDropped]; }

private:
  // The exponent and six bits of the mantissa; the sign bit, always 0 here, is left out.
  static constexpr int kKeyBits = 14, kDropped = 31 - kKeyBits;
  double lowDb_, highDb_;
  std::vector<QRgb> colours_;
};

// How many columns the spectrogram in cache is behind one of the view: -1 when it cannot lend any.
int ColumnsMoved(const SpectrogramCache &cache, const Trace &trace, View view, const QRect &rect) {
  const View &old = cache.view;
  const double column = view.Length() / rect.width();
  if (cache.trace != &trace || cache.columns.size() != rect.size() || old.topHz != view.topHz || old.lowDb != view.lowDb ||
      old.highDb != view.highDb || std::abs(old.Length() - view.Length()) > column * 1e-6)
    return -1;
  const double moved = (view.from - old.from) / column;
  const double whole = std::round(moved);
  return std::abs(moved - whole) < 1e-6 && whole >= 0 && whole < rect.width() ? static_cast<int>(whole) : -1;
}

void DrawSpectrogram(QImage &image, const Trace &trace, View view, const QRect &rect, SpectrogramCache *cache) {
  ClearUpperVectorState();
  std::vector<QRgb *> rows(static_cast<std::size_t>(rect.height()));
  for (int y = 0; y < rect.height(); ++y) rows[static_cast<std::size_t>(y)] = reinterpret_cast<QRgb *>(image.scanLine(rect.top() + y)) + rect.left();
  int first = 0;  // the first column to compute
  if (const int moved = cache ? ColumnsMoved(*cache, trace, view, rect) : -1; moved >= 0) {
    for (int y = 0; y < rect.height(); ++y) {
      const auto *old = reinterpret_cast<const QRgb *>(cache->columns.constScanLine(y));
      std::copy(old + moved, old + rect.width(), rows[static_cast<std::size_t>(y)]);
    }
    first = std::max(0, cache->complete - moved);
  }
  const Geometry geometry(rect, view);
  const double top = TopHz(trace, view);
  std::shared_ptr<const dsp::DecimatedRun> decimated = cache && cache->trace == &trace ? cache->decimated : nullptr;
  bool onItsOwn = false;
  dsp::SpectrogramColumns columns = ColumnsFor(trace, view, rect, geometry.TimeOfX(rect.left() + first), view.to, &decimated, &onItsOwn);
  const ColourScale &colour = ColourScale::For(view.lowDb, view.highDb);
  std::vector<std::pair<int, int>> binsOfRow(rows.size());
  for (int y = 0; y < rect.height(); ++y) binsOfRow[static_cast<std::size_t>(y)] = BinsOfRow(columns, rect, top, rect.top() + y);
  // A column is complete when its samples, filtered and windowed, all were in the file.
  const double reach = (columns.Size() / 2 + 16) / columns.Rate();  // half a window, and the filter
  const auto timeOf = [&](int x) { return geometry.TimeOfX(rect.left() + x + 0.5); };
  int complete = first;
  while (complete < rect.width() && (timeOf(complete) + reach) * trace.Rate() <= static_cast<double>(trace.Samples())) ++complete;
  const auto draw = [&](dsp::SpectrogramColumns &of, int from, int to) {
    for (int x = from; x < to; ++x) {
      const double t = timeOf(x);
      if (!InFile(trace, t)) continue;
      const std::vector<float> &power = of.At(t);
      for (std::size_t y = 0; y < rows.size(); ++y) {
        const auto [low, high] = binsOfRow[y];
        rows[y][x] = colour(*std::max_element(power.begin() + low, power.begin() + high + 1));
      }
    }
  };
  // Columns that each filter their own samples share nothing: the right half of those in
  // the file is drawn by a second thread, where the file can be read from two at once
  // (libsndfile reads from one). The filtering of a narrow band over a long view is most
  // of its time.
  int begin = first, end = rect.width();
  while (end > first && !InFile(trace, timeOf(end - 1))) --end;
  while (begin < end && !InFile(trace, timeOf(begin))) ++begin;
  const int middle = begin + (end - begin) / 2;
  bool rightDrawn = false;
  std::thread right;
  if (onItsOwn && trace.File().Followed() && middle > begin) {
    try {
      right = std::thread([&] {
        try {
          dsp::SpectrogramColumns own(columns.Samples(), columns.Size());
          draw(own, middle, rect.width());
          rightDrawn = true;
        } catch (const std::bad_alloc &) {
        }
      });
    } catch (const std::system_error &) {
    }
  }
  draw(columns, first, right.joinable() ? middle : rect.width());
  if (right.joinable()) {
    right.join();
    if (!rightDrawn) draw(columns, middle, rect.width());
  }
  if (cache) *cache = {&trace, view, image.copy(rect), complete, std::move(decimated)};
}

constexpr double kSpectrumLowDb = -180;  // the spectrum's scale: from here to 0 dBFS

// The strongest bin under a column of the plot, in dBFS; NaN past the last bin.
double ColumnDb(const std::vector<double> &bins, double binHz, double top, int width, int column) {
  const auto count = static_cast<int64_t>(bins.size());
  const auto first = static_cast<int64_t>(column * top / width / binHz);
  const auto last = std::max(first, static_cast<int64_t>((column + 1) * top / width / binHz));
  if (first >= count) return NAN;
  double power = 0;
  for (int64_t k = first; k <= last && k < count; ++k) power = std::max(power, bins[static_cast<std::size_t>(k)]);
  return dsp::Db(power);
}

// The tone and its harmonics, numbered where they stand.
void MarkTones(QPainter &painter, const dsp::Figures &figures, const QRect &rect, const std::function<QPointF(double)> &at) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgb(kDot));
  painter.drawEllipse(at(figures.hz), 4.0, 4.0);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QColor::fromRgb(kDot));
  for (const dsp::Harmonic &h : figures.harmonics) {
    if (!h.measured) continue;
    const QPointF p = at(h.hz);
    if (!rect.contains(p.toPoint())) continue;
    painter.drawText(QRectF(p.x() - 12, p.y() - 20, 24, 14), Qt::AlignCenter, QString::number(h.order));
  }
}

// A marker: a small triangle pointing down at the level it marks, and its name.
void DrawMarker(QPainter &painter, QPointF at, const QColor &colour, const QString &name) {
  painter.setPen(colour);
  painter.setBrush(colour);
  painter.drawPolygon(QPolygonF{at, at + QPointF(-5, -9), at + QPointF(5, -9)});
  painter.setBrush(Qt::NoBrush);
  painter.drawText(QRectF(at.x() - 20, at.y() - 24, 40, 14), Qt::AlignCenter, name);
}

void DrawSpectrumPlot(QPainter &painter, const Trace &trace, View view, const QRect &rect, const Analysis &analysis,
                      const Analysis *reference, const Analysis *overlay) {
  const dsp::PowerSpectrum &spectrum = analysis.spectrum;
  painter.setClipRect(rect);
  painter.setPen(kAxis);
  painter.drawText(QRectF(rect.left() + 8, rect.top() + 4, rect.width() - 16, 18), Qt::AlignRight | Qt::AlignTop,
                   SpectrumSettingsText(analysis, view));
  if (spectrum.Empty()) return painter.setClipping(false);
  const double top = TopHz(trace, view);
  auto y = [&](double db) { return rect.top() + std::clamp(db, kSpectrumLowDb, 0.0) / kSpectrumLowDb * rect.height(); };
  auto plot = [&](const Analysis &a, const QColor &colour) {
    QPolygonF line;
    for (int column = 0; column < rect.width(); ++column)
      if (const double db = ColumnDb(PlottedBins(a, view), Drawn(a).binHz, top, rect.width(), column); !std::isnan(db))
        line << QPointF(rect.left() + column + 0.5, y(db));
    painter.setPen(colour);
    painter.drawPolyline(line);
  };
  if (reference && !reference->spectrum.Empty()) plot(*reference, kReferenceColour);
  plot(analysis, QColor::fromRgb(kTrace));
  if (overlay && !overlay->spectrum.Empty()) plot(*overlay, QColor::fromRgb(kOverlay));
  const auto at = [&](double hz) { return QPointF(rect.left() + hz / top * rect.width(), y(SpectrumLevelAt(analysis, view, hz))); };
  if (analysis.figures.verdict == dsp::Verdict::kTone) MarkTones(painter, analysis.figures, rect, at);
  if (std::isfinite(view.markerHz)) DrawMarker(painter, at(view.markerHz), kMarkerColour, QStringLiteral("M"));
  if (std::isfinite(view.deltaHz))
    DrawMarker(painter, QPointF(rect.left() + view.deltaHz / top * rect.width(), y(view.deltaDb)), kDeltaColour, QStringLiteral("D"));
  painter.setPen(QColor::fromRgb(kDot));
  const QStringList lines = FigureLines(analysis, reference);
  painter.drawText(QRectF(rect.left() + 8, rect.top() + 24, 420, 18.0 * static_cast<double>(lines.size())), Qt::AlignLeft | Qt::AlignTop,
                   lines.join('\n'));
  if (overlay) {
    // The overlay's own figures beside the trace's, in its colour.
    const QStringList over = QStringList{QStringLiteral("overlay:")} + FigureLines(*overlay);
    painter.setPen(QColor::fromRgb(kOverlay));
    painter.drawText(QRectF(rect.left() + 436, rect.top() + 24, 420, 18.0 * static_cast<double>(over.size())), Qt::AlignLeft | Qt::AlignTop,
                     over.join('\n'));
  }
  painter.setClipping(false);
}

// The spectrogram's colours from its lowest level (bottom) to its highest, with their dB.
void DrawColourBar(QImage &image, QPainter &painter, View view, const QRect &rect) {
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    const QRgb colour = Viridis(static_cast<double>(rect.bottom() - y) / std::max(1, rect.height() - 1));
    std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)) + rect.left(), rect.width(), colour);
  }
  painter.setPen(kAxis);
  const double range = view.highDb - view.lowDb;
  ForEachTick(view.lowDb, view.highDb, dsp::RoundStepUp(range / std::max(1, rect.height() / 40)), [&](double db) {
    const double y = rect.bottom() + 0.5 - (db - view.lowDb) / range * rect.height();
    painter.drawText(QRectF(rect.right() + 4, y - 8, 60, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("%1 dB").arg(db, 0, 'f', 0));
  });
}

void DrawOverview(QImage &image, QPainter &painter, const Trace &trace, View view, const QRect &rect) {
  const View all = WithFormat({0, std::max(trace.Seconds(), 1e-9)}, trace.Format());  // every value there is
  const double perColumn = trace.Samples() / static_cast<double>(rect.width());
  for (int x = 0; x < rect.width(); ++x) {
    const Range r = trace.MinMax().Of(static_cast<int64_t>(x * perColumn), static_cast<int64_t>(std::ceil((x + 1) * perColumn)));
    if (!r.Empty()) VerticalLine(image, rect, rect.left() + x, Geometry(rect, all).YOfCode(r.high), Geometry(rect, all).YOfCode(r.low), kOverviewTrace);
  }
  const double x0 = Geometry(rect, all).XOfTime(view.from), x1 = Geometry(rect, all).XOfTime(view.to);
  painter.setPen(kCursorA);
  QColor shade = kCursorA;
  shade.setAlpha(40);
  painter.setBrush(shade);
  painter.setClipRect(rect);  // a view past the file's end is marked up to it
  painter.drawRect(QRectF(std::max(x0, double(rect.left())), rect.top(), std::max(2.0, x1 - x0), rect.height() - 1));
  painter.setClipping(false);
  painter.setBrush(Qt::NoBrush);
}

// The seconds between the time axis's labels.
double TimeStep(View view, const Layout &layout) { return dsp::RoundStepUp(view.Length() / std::max(1, layout.spectrogram.width() / 110)); }

// Faint lines through the waveform at the time axis's labels, under the trace.
void DrawTimeGrid(QImage &image, View view, const Layout &layout) {
  ForEachTick(view.from, view.to, TimeStep(view, layout), [&](double t) {
    const auto x = static_cast<int>(std::lround(Geometry(layout.waveform, view).XOfTime(t)));
    VerticalLine(image, layout.waveform, x, layout.waveform.top(), layout.waveform.bottom(), kGrid);
  });
}

void DrawLevelAxis(QPainter &painter, View view, const QRect &rect) {
  for (const LevelTick &tick : LevelTicks(view, rect)) {
    const int y = Geometry(rect, view).YOfCode(tick.code);
    painter.drawText(QRect(0, y - 8, rect.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter, tick.text);
  }
}

// Where the trigger fired and its level: a mark on the trace, as a bench scope shows it.
void DrawTrigger(QPainter &painter, View view, const QRect &rect) {
  if (!std::isfinite(view.triggerLevel)) return;
  const Geometry geometry(rect, view);
  painter.setPen(QPen(kTriggerColour, 1, Qt::DotLine));
  if (view.triggerLevel >= view.lowCode && view.triggerLevel <= view.highCode) {
    const int y = geometry.YOfCode(view.triggerLevel);
    painter.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
    painter.setPen(kTriggerColour);
    painter.drawText(QRect(rect.right() + 4, y - 8, 70, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("T"));
  }
  if (view.triggerAt >= view.from && view.triggerAt <= view.to) {
    const double x = geometry.XOfTime(view.triggerAt);
    painter.setPen(QPen(kTriggerColour, 1, Qt::DotLine));
    painter.drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
    painter.setPen(kTriggerColour);
    painter.drawText(QRectF(x - 20, rect.top() - 1, 40, 14), Qt::AlignCenter, QStringLiteral("T"));
  }
  painter.setPen(kAxis);
}

void DrawAxes(QPainter &painter, const Trace &trace, View view, const Layout &layout) {
  painter.setPen(kAxis);
  for (const QRect &r : {layout.overview, layout.waveform, layout.spectrogram}) painter.drawRect(r.adjusted(0, 0, -1, -1));
  if (!(view.Length() > 0) || trace.Rate() <= 0) return;
  // Time, under the spectrogram (a spectrum has hertz there).
  const double step = TimeStep(view, layout);
  if (!view.spectrum) ForEachTick(view.from, view.to, step, [&](double t) {
    const double x = Geometry(layout.spectrogram, view).XOfTime(t);
    painter.drawLine(QPointF(x, layout.spectrogram.bottom()), QPointF(x, layout.spectrogram.bottom() + 4));
    QRectF label(x - 60, layout.spectrogram.bottom() + 5, 120, 16);
    const QString text = SecondsText(t, step);
    const double half = painter.fontMetrics().horizontalAdvance(text) / 2.0;
    if (x + half > painter.device()->width()) label.moveRight(x + 60 - (x + half - painter.device()->width()) - 1);
    painter.drawText(label, Qt::AlignCenter, text);
  });
  DrawLevelAxis(painter, view, layout.waveform);
  DrawTrigger(painter, view, layout.waveform);
  // The cursors, across the waveform and the spectrogram.
  for (const auto &[t, colour] : {std::pair{view.cursorA, kCursorA}, std::pair{view.cursorB, kCursorB}}) {
    if (!(t >= view.from && t <= view.to)) continue;
    const double x = Geometry(layout.waveform, view).XOfTime(t);
    painter.setPen(QPen(colour, 1, Qt::DashLine));
    painter.drawLine(QPointF(x, layout.waveform.top()), QPointF(x, layout.spectrogram.bottom()));
  }
  painter.setPen(kAxis);
  const double top = TopHz(trace, view);
  if (view.spectrum) {
    // dBFS beside the spectrum, hertz along its foot.
    const QRect &r = layout.spectrogram;
    ForEachTick(kSpectrumLowDb, 0, 20, [&](double db) {
      const double y = r.top() + db / kSpectrumLowDb * r.height();
      painter.drawText(QRectF(0, y - 8, r.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(db) + QStringLiteral(" dBFS"));
    });
    ForEachTick(0, top, dsp::RoundStepUp(top / std::max(1, r.width() / 110)), [&](double hz) {
      const double x = r.left() + hz / top * r.width();
      painter.drawLine(QPointF(x, r.bottom()), QPointF(x, r.bottom() + 4));
      QRectF label(x - 60, r.bottom() + 5, 120, 16);
      if (label.right() > painter.device()->width()) label.moveRight(painter.device()->width() - 1);
      painter.drawText(label, Qt::AlignCenter, HertzText(hz));
    });
    return;
  }
  // Hertz beside the spectrogram.
  const double hzStep = dsp::RoundStepUp(top / std::max(1, layout.spectrogram.height() / 40));
  ForEachTick(0, top, hzStep, [&](double hz) {
    const double y = Geometry(layout.spectrogram, view, top).YOfFrequency(hz);
    painter.drawText(QRectF(0, y - 8, layout.spectrogram.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter, HertzText(hz));
  });
}

} // namespace

Layout Layout::For(QSize size) {
  const int left = 84, right = 76, width = std::max(10, size.width() - left - right);
  const int plots = std::max(40, size.height() - 64 - 24);
  const int wave = plots * 2 / 5;
  const QRect spectrogram(left, 62 + wave + 8, width, std::max(10, plots - wave - 8));
  return {QRect(left, 6, width, 48), QRect(left, 62, width, wave), spectrogram,
          QRect(spectrogram.right() + 10, spectrogram.top(), 10, spectrogram.height())};
}

std::vector<SamplePoint> SamplePoints(const Trace &trace, View view, const QRect &waveform) {
  const auto first = static_cast<int64_t>(std::floor(view.from * trace.Rate()));
  const auto end = static_cast<int64_t>(std::ceil(view.to * trace.Rate()));
  const std::vector<double> values = trace.Values(first, end - first);
  const Geometry geometry(waveform, view);
  std::vector<SamplePoint> points;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double t = static_cast<double>(first + static_cast<int64_t>(i)) / trace.Rate();
    points.push_back({QPointF(geometry.XOfTime(t), geometry.YOfCode(values[i])), values[i]});
  }
  return points;
}

double SpectrogramDbAt(const Trace &trace, View view, const QRect &spectrogram, QPoint at) {
  if (trace.Samples() == 0 || !spectrogram.contains(at)) return NAN;
  const double t = Geometry(spectrogram, view).TimeOfX(at.x() + 0.5);
  if (!InFile(trace, t)) return NAN;
  dsp::SpectrogramColumns columns = ColumnsFor(trace, view, spectrogram, t, t);
  return Db(columns.At(t), BinsOfRow(columns, spectrogram, TopHz(trace, view), at.y()));
}

std::vector<LevelTick> LevelTicks(View view, const QRect &waveform) {
  const Geometry geometry(waveform, view);
  std::vector<LevelTick> ticks;
  const double step = std::max(view.format.Step(), dsp::RoundStepUp((view.highCode - view.lowCode) / std::max(1, waveform.height() / 36)));
  const double zero = view.format.Zero();
  switch (view.axis) {
  case Axis::kCodes:
    ForEachTick(view.lowCode, view.highCode, step, [&](double code) { ticks.push_back({code, QString::number(code, 'g', 10)}); });
    break;
  case Axis::kSigned:
    ForEachTick(view.lowCode - zero, view.highCode - zero, step,
                [&](double sample) { ticks.push_back({sample + zero, QString::number(sample, 'g', 10)}); });
    break;
  case Axis::kFraction: {
    const double full = view.format.FullScale();
    const double fractionStep = dsp::RoundStepUp((view.highCode - view.lowCode) / full / std::max(1, waveform.height() / 36));
    ForEachTick((view.lowCode - zero) / full, (view.highCode - zero) / full, fractionStep,
                [&](double fraction) { ticks.push_back({zero + fraction * full, QString::number(fraction, 'g', 10)}); });
    break;
  }
  case Axis::kVolts: {
    const double low = view.format.Volts(view.lowCode), high = view.format.Volts(view.highCode);
    ForEachTick(low, high, dsp::RoundStepUp((high - low) / std::max(1, waveform.height() / 36)),
                [&](double v) {
                  // Kept within the view: a tick at its edge may fall a rounding outside.
                  const double code = std::clamp(view.format.ValueOfVolts(v), view.lowCode, view.highCode);
                  ticks.push_back({code, QString::number(v, 'g', 10) + QStringLiteral(" V")});
                });
    break;
  }
  case Axis::kDbfs: {
    // From full scale down, on each side, each label at least a line from the others.
    auto room = [&](double code) {
      return std::none_of(ticks.begin(), ticks.end(),
                          [&](const LevelTick &t) { return std::abs(geometry.YOfCode(t.code) - geometry.YOfCode(code)) < 16; });
    };
    if (view.lowCode <= zero && zero <= view.highCode) ticks.push_back({zero, QStringLiteral("-inf dBFS")});
    // A level is labelled on both sides or on neither, where both are in view.
    for (const double db : {0.0, -1.0, -2.0, -3.0, -6.0, -10.0, -20.0, -30.0, -40.0, -50.0, -60.0, -70.0, -80.0, -90.0, -100.0, -110.0, -120.0, -130.0, -140.0}) {
      const double offset = view.format.FullScale() * std::pow(10, db / 20);
      std::vector<double> sides;
      for (const double code : {zero + offset, zero - offset})
        if (code >= view.lowCode && code <= view.highCode) sides.push_back(code);
      if (std::all_of(sides.begin(), sides.end(), room))
        for (const double code : sides) ticks.push_back({code, QString::number(db, 'f', 0) + QStringLiteral(" dBFS")});
    }
    break;
  }
  }
  return ticks;
}

SpectrumPoint SpectrumPlotAt(const Analysis &analysis, const Trace &trace, View view, const QRect &plot, int x) {
  if (analysis.spectrum.Empty() || trace.Rate() <= 0 || x < plot.left() || x > plot.right()) return {};
  const double top = TopHz(trace, view);
  const int column = x - plot.left();
  return {(column + 0.5) * top / plot.width(), ColumnDb(PlottedBins(analysis, view), Drawn(analysis).binHz, top, plot.width(), column)};
}

void Render(QImage &image, const Trace &trace, View view, int parts, SpectrogramCache *cache, SpectrumPlot plot, const Trace *overlay) {
  image.fill(kBackground);
  const Layout layout = Layout::For(image.size());
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  if (view.Length() > 0 && trace.Rate() > 0) DrawTimeGrid(image, view, layout);
  if (trace.Samples() > 0 && view.Length() > 0) {
    if (parts & kOverview) DrawOverview(image, painter, trace, view, layout.overview);
    painter.setClipRect(layout.waveform);
    if (parts & kWaveform) DrawWaveform(image, painter, trace, view, layout.waveform);
    if ((parts & kWaveform) && overlay && overlay->Samples() > 0 && overlay->Rate() > 0)
      DrawWaveform(image, painter, *overlay, OnScaleOf(view, overlay->Format()), layout.waveform, kOverlay);
    painter.setClipping(false);
    if ((parts & kSpectrogram) && view.spectrum) {
      const Analysis analysis = plot.analysis ? Analysis{} : PlottedAnalysis(trace, view);
      const Analysis &shown = plot.analysis ? *plot.analysis : analysis;
      const bool overlaid = overlay && overlay->Samples() > 0 && overlay->Rate() > 0;
      const Analysis over = overlaid && !plot.overlay ? OverlaidAnalysis(*overlay, view, shown) : Analysis{};
      DrawSpectrumPlot(painter, trace, view, layout.spectrogram, shown, plot.reference, !overlaid ? nullptr : plot.overlay ? plot.overlay : &over);
    }
    else if (parts & kSpectrogram) {
      DrawSpectrogram(image, trace, view, layout.spectrogram, cache);
      DrawColourBar(image, painter, view, layout.colourBar);
    }
  }
  DrawAxes(painter, trace, view, layout);
}

} // namespace scope
