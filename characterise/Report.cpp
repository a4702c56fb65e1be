/*
 * Writes a run's results as one PNG for each plot and an A4 report.pdf: a table of all steps, then
 * a page for each plot. WriteReport drives it, and both outputs go through DrawPlot, so a picture
 * and its page show the same curves, limits and legend. Text flows down a page through DrawRows,
 * which draws in the painter's current font and returns the y to go on from, so callers set the
 * font first and pass that y along. A reference is optional throughout (a null pointer), and is
 * matched to this run by step name, plot file, level name and key.
 */
#include "Report.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include <algorithm>
#include <cmath>
#include <functional>

#include "Units.h"

namespace bench {

namespace {

// Taken by a series' index, starting over after the fourth. A reference's series gets the lighter
// shade of the same index, so curves pair by position, not by label.
const QColor kColours[] = {QColor(0, 90, 180), QColor(200, 90, 0), QColor(0, 140, 60), QColor(140, 0, 140)};

// A reference's curves: each colour three fifths of the way to white.
QColor Lighter(const QColor &c) { return QColor(c.red() + (255 - c.red()) * 3 / 5, c.green() + (255 - c.green()) * 3 / 5, c.blue() + (255 - c.blue()) * 3 / 5); }

QString Q(const std::string &s) { return QString::fromStdString(s); }

// A reference to draw under a plot: its curves, and the names of the two runs.
struct Under {
  // Null when there is no reference or it lacks this plot; the names count only when it is set.
  const Plot *plot = nullptr;
  std::string mine, theirs;
};

// The plot of a reference's step that is this one's, if it has it.
const Plot *PlotIn(const Reference *reference, const std::string &step, const std::string &file) {
  // No reference and no such step end alike, in null, so callers need not tell them apart.
  const StepResult *s = reference ? reference->Step(step) : nullptr;
  if (!s) return nullptr;
  for (const Plot &p : s->plots)
    if (p.file == file) return &p;
  return nullptr;
}

// The limits drawn on a plot: those of its step on its y key.
std::vector<Limit> LimitsOf(const std::vector<Checked> &checked, const std::string &step, const std::string &key) {
  // A plot with an empty y key gets no limits, even if a limit's key is empty too.
  std::vector<Limit> limits;
  for (const Checked &c : checked)
    if (c.limit.step == step && c.limit.key == key && !key.empty()) limits.push_back(c.limit);
  return limits;
}

// A range of values and its place on the paper. Map divides by the range, so low and high must
// differ, and on a log axis both must be above 0; AxisOf chooses them with that in mind.
struct Axis {
  double low = 0, high = 1;
  bool log = false;
  double Map(double v, double from, double to) const {
    // The fraction of the way along the axis, taken between logarithms on a log one: from 10 to
    // 1000, the value 100 gives (2 - 1) / (3 - 1) = 0.5, the middle.
    const double f = log ? (std::log10(v) - std::log10(low)) / (std::log10(high) - std::log10(low)) : (v - low) / (high - low);
    return from + f * (to - from);
  }
  std::vector<double> Ticks() const {
    std::vector<double> ticks;
    if (log) {
      // Ticks at 1, 2 and 5 in each decade, from the decade at or below low. From 20 to 1000 the
      // first decade is 10: its 10 is dropped, and 20, 50, 100, 200, 500 and 1000 stay.
      for (double decade = std::pow(10, std::floor(std::log10(low))); decade <= high; decade *= 10)
        for (const double m : {1.0, 2.0, 5.0})
          if (m * decade >= low && m * decade <= high) ticks.push_back(m * decade);
      return ticks;
    }
    // The first tick is the first multiple of step at or above low: with low -1.08 and step 0.5,
    // ceil(-2.16) * 0.5 = -1.
    const double step = dsp::RoundStepUp((high - low) / 8);
    // Adding step again and again drifts by rounding. The slack of a billionth of a step keeps a
    // last tick that falls on high, and a sum that close to 0 is made 0, so that its label is not
    // a tiny power of ten.
    for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step) ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
    return ticks;
  }
};

// The values a log axis spans: those whose decade's ends a double holds (a reference's
// 1e-320 or 1e308 would make its ends 0 or infinite, and its ticks endless).
constexpr double kLeastLog = 1e-300, kMostLog = 1e300;

// The axis that holds the finite values of both lists. DrawPlot passes the limits as the second,
// so that a limit's line is on the plot even when the curves stay far from it.
Axis AxisOf(const std::vector<double> &values, bool log, const std::vector<double> &also) {
  Axis a;
  a.log = log;
  double low = INFINITY, high = -INFINITY;
  for (const std::vector<double> *list : {&values, &also})
    for (const double v : *list)
      if (std::isfinite(v) && (!log || (v >= kLeastLog && v <= kMostLog))) low = std::min(low, v), high = std::max(high, v);
  // With no usable value the axis still needs a span: 1 to 10 on a log axis, 0 to 1 before padding
  // on a linear one.
  if (!std::isfinite(low)) low = log ? 1 : 0, high = log ? 10 : 1;
  if (log) {
    // Out to whole decades: 20 to 20000 becomes 10 to 100000. The 1e-9 keeps a value that is
    // itself a power of ten from being pushed a decade further by rounding.
    a.low = std::pow(10, std::floor(std::log10(low) + 1e-9));
    a.high = std::pow(10, std::ceil(std::log10(high) - 1e-9));
    // A single value at a power of ten, 100 say, gives both ends as 100; the axis then runs to
    // 1000.
    if (a.high <= a.low) a.high = a.low * 10;
    return a;
  }
  // A margin of 8 % of the span at each end. When all values are equal it is a tenth of their size
  // but at least 1: -100 gives -110 to -90, and 0.5 gives -0.5 to 1.5.
  const double pad = high > low ? (high - low) * 0.08 : std::max(1.0, std::abs(low) * 0.1);
  a.low = low - pad;
  a.high = high + pad;
  return a;
}

// Four significant digits, in thousands from 1000 up: 20000 is "20k".
QString TickText(double v) { return std::abs(v) >= 1000 ? QString::number(v / 1000, 'g', 4) + "k" : QString::number(v, 'g', 4); }

// Draws one plot into area, on a picture or a PDF page. Lengths are multiples of the text's line
// height, so the layout follows the device's resolution. The axes come first, from all the curves
// and limits, since everything later is placed through them; the painter is given back as it was.
void DrawPlot(QPainter &p, const QRectF &area, const Plot &plot, const std::vector<Limit> &limits, const Under &under) {
  p.save();
  QFont font = p.font();
  font.setPointSizeF(9);
  p.setFont(font);
  // Measured for the painter's own device: the same 9 points are more pixels on the 300 dpi page
  // than on the 150 dpi picture.
  const QFontMetricsF metrics(font, p.device());
  const double line = metrics.height();
  // Room around the curves, in lines: 5 at the left for the tick texts and the y label, 2 above
  // for the title, 3 below for tick texts and the x label, 1 at the right.
  const QRectF box(area.left() + 5 * line, area.top() + 2 * line, area.width() - 6 * line, area.height() - 5 * line);
  std::vector<double> xs, ys, limitValues;
  // Both runs' values go into the axes, so that neither is cut off by a scale made for the other.
  // The null plot of a missing reference is skipped by the loop's condition.
  for (const Plot *drawn : {&plot, under.plot})
    for (std::size_t i = 0; drawn && i < drawn->series.size(); ++i) {
      xs.insert(xs.end(), drawn->series[i].x.begin(), drawn->series[i].x.end());
      ys.insert(ys.end(), drawn->series[i].y.begin(), drawn->series[i].y.end());
    }
  for (const Limit &l : limits) limitValues.push_back(l.value);
  Axis x = AxisOf(xs, plot.logX, {});
  // A plot may fix its x range; one whose ends are equal or reversed leaves the range found from
  // the values. Points outside a fixed range are left out below.
  if (plot.xHigh > plot.xLow) x.low = plot.xLow, x.high = plot.xHigh;
  const Axis y = AxisOf(ys, false, limitValues);
  p.setPen(Qt::black);
  QFont bold = font;
  bold.setBold(true);
  p.setFont(bold);
  p.drawText(QRectF(area.left(), area.top(), area.width(), line * 1.5), Qt::AlignHCenter | Qt::AlignVCenter, Q(plot.title));
  p.setFont(font);
  // A pen of width 0 is one device pixel wide at any resolution.
  const QPen grid(QColor(210, 210, 210), 0);
  for (const double t : x.Ticks()) {
    const double px = x.Map(t, box.left(), box.right());
    p.setPen(grid);
    p.drawLine(QPointF(px, box.top()), QPointF(px, box.bottom()));
    p.setPen(Qt::black);
    p.drawText(QRectF(px - 3 * line, box.bottom() + 0.2 * line, 6 * line, line), Qt::AlignHCenter | Qt::AlignTop, TickText(t));
  }
  for (const double t : y.Ticks()) {
    // From bottom to top, since the painter's y grows downward and the plot's upward.
    const double py = y.Map(t, box.bottom(), box.top());
    p.setPen(grid);
    p.drawLine(QPointF(box.left(), py), QPointF(box.right(), py));
    p.setPen(Qt::black);
    p.drawText(QRectF(box.left() - 4.8 * line, py - line / 2, 4.5 * line, line), Qt::AlignRight | Qt::AlignVCenter, TickText(t));
  }
  p.setPen(QPen(Qt::black, 0));
  p.drawRect(box);
  p.drawText(QRectF(box.left(), box.bottom() + 1.3 * line, box.width(), line), Qt::AlignHCenter, Q(plot.xLabel));
  // The y label is drawn in a frame turned a quarter, with its origin at the middle of the left
  // edge. Along the turned x axis the box runs from minus half its height to plus half. The
  // restore must come before the clip and curves, which use the upright frame.
  p.save();
  p.translate(area.left() + 0.2 * line, box.center().y());
  p.rotate(-90);
  p.drawText(QRectF(-box.height() / 2, 0, box.height(), line), Qt::AlignHCenter, Q(plot.yLabel));
  p.restore();
  // From here to the last restore nothing is drawn outside the frame: neither curves, nor limits,
  // nor the legend.
  p.setClipRect(box);
  for (const Limit &l : limits) {
    const double py = y.Map(l.value, box.bottom(), box.top());
    p.setPen(QPen(QColor(220, 0, 0), line / 8, Qt::DashLine));
    p.drawLine(QPointF(box.left(), py), QPointF(box.right(), py));
    p.drawText(QRectF(box.left() + line / 2, py - line * 1.1, box.width(), line), Qt::AlignLeft, QString("limit %1 %2").arg(l.atMost ? "<=" : ">=").arg(l.value));
  }
  // The reference's curves first, under this run's; each named in the legend, beside its run.
  struct Drawn {
    const Series *series;
    QColor colour;
    QString label;
  };
  // Drawn in this order, so this run's curves end up on top. The entries point into the two plots
  // and do not own their series.
  std::vector<Drawn> drawn;
  for (std::size_t i = 0; under.plot && i < under.plot->series.size(); ++i)
    drawn.push_back({&under.plot->series[i], Lighter(kColours[i % std::size(kColours)]), Q(under.plot->series[i].label + ": " + under.theirs)});
  // The run is named only beside a reference's curves; alone, the label says enough.
  for (std::size_t i = 0; i < plot.series.size(); ++i)
    drawn.push_back({&plot.series[i], kColours[i % std::size(kColours)], Q(plot.series[i].label + (under.plot ? ": " + under.mine : ""))});
  // How many of the reference's curves stand at the front of drawn, which is where this run's
  // begin.
  const std::size_t legendFirst = under.plot ? under.plot->series.size() : 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const Series &s = *drawn[i].series;
    const QColor colour = drawn[i].colour;
    // A dense trace in a hairline, not smoothed: a wide or smoothed one costs seconds.
    const bool dense = s.x.size() >= 500;
    p.setPen(QPen(colour, dense ? 0 : line / 10));
    p.setRenderHint(QPainter::Antialiasing, !dense);
    QPolygonF polyline;
    // Draws the unbroken stretch gathered so far and starts another. A stretch of one point makes
    // no line.
    const auto flush = [&] {
      if (polyline.size() > 1) p.drawPolyline(polyline);
      polyline.clear();
    };
    for (std::size_t k = 0; k < s.x.size() && k < s.y.size(); ++k) {
      // A y that is not finite, an x beyond the axis or, on a log axis, one not above 0 ends the
      // stretch. The curve shows a gap there, where joining the neighbours would suggest values
      // that were not measured.
      if (!std::isfinite(s.y[k]) || (plot.logX && !(s.x[k] > 0)) || s.x[k] < x.low || s.x[k] > x.high) {
        flush();
        continue;
      }
      const QPointF at(x.Map(s.x[k], box.left(), box.right()), y.Map(s.y[k], box.bottom(), box.top()));
      polyline << at;
      // Curves of fewer than 100 points get a circle at each, so a point alone between two gaps
      // still shows.
      if (s.x.size() < 100) p.drawEllipse(at, line / 6, line / 6);
    }
    flush();
  }
  // This run's names first, then the reference's.
  p.setRenderHint(QPainter::Antialiasing);
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    // Steps round the list from this run's first curve: with two of the reference's and three of
    // this run's, k from 0 to 4 gives 2, 3, 4, 0, 1.
    const std::size_t i = (k + legendFirst) % drawn.size();
    const QRectF at(box.left() + line / 2, box.top() + (0.3 + 1.1 * static_cast<double>(k)) * line, box.width() - line, line);
    // A name wider than the plot keeps its start, which says the curve and the board.
    const QString label = metrics.elidedText(drawn[i].label, Qt::ElideRight, at.width());
    const double width = std::min(at.width(), metrics.horizontalAdvance(label) + line / 2);
    p.fillRect(QRectF(at.right() - width, at.top(), width, 1.1 * line), QColor(255, 255, 255, 220));  // legible over the curves
    p.setPen(drawn[i].colour);
    p.drawText(at, Qt::AlignRight, label);
  }
  p.restore();
}

// Where rows may go: the page's bottom, and what starts another page (none: the rows run on).
struct Pages {
  // The default bottom is beyond any page, and goes unused while next is empty.
  double top = 0, bottom = 1e9;
  std::function<void()> next;
};

// One table's rows, drawn from y on, on another page when one does not fit; the y after them.
double DrawRows(QPainter &p, double left, double y, const std::vector<double> &widths, const std::vector<std::vector<QString>> &rows,
                bool header, const Pages &pages = {}) {
  const QFontMetricsF metrics(p.font(), p.device());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double x = left, height = metrics.height();
    for (std::size_t c = 0; c < rows[r].size() && c < widths.size(); ++c) {
      // The rectangle is as good as endless downward, so its bounds give the height the wrapped
      // text needs at the column's width. A third of a line is kept free between columns; the
      // drawing below must use the same width, or the text would wrap otherwise than measured.
      const QRectF cell(x, y, widths[c] - metrics.height() / 3, 1e6);
      height = std::max(height, metrics.boundingRect(cell, Qt::TextWordWrap, rows[r][c]).height());
      x += widths[c];
    }
    // The height is known before anything is drawn, so a row moves to the next page whole.
    if (pages.next && y + height > pages.bottom) {
      pages.next();
      y = pages.top;
    }
    QFont font = p.font();
    // Only the first row is a header; it is not repeated when the table runs on to another page.
    const bool bold = header && r == 0;
    if (bold) {
      font.setBold(true);
      p.setFont(font);
    }
    x = left;
    for (std::size_t c = 0; c < rows[r].size() && c < widths.size(); ++c) {
      p.drawText(QRectF(x, y, widths[c] - metrics.height() / 3, height), Qt::TextWordWrap, rows[r][c]);
      x += widths[c];
    }
    if (bold) {
      // The font goes back to plain in the painter itself, because later rows and the caller draw
      // with it.
      font.setBold(false);
      p.setFont(font);
    }
    y += height + metrics.height() * 0.15;
  }
  return y;
}

QString Conditions(const StepResult &s) {
  QString text;
  for (const auto &[k, v] : s.conditions) text += (text.isEmpty() ? "" : "; ") + Q(k) + ": " + Q(v);
  return text;
}

// The limit on a figure, and its verdict, as the table shows them.
std::pair<QString, QString> LimitCells(const std::vector<Checked> &checked, const std::string &step, const std::string &key) {
  QString limit, verdict;
  for (const Checked &c : checked)
    if (c.limit.step == step && c.limit.key == key) {
      // Several limits may stand on one figure, a lower and an upper one for instance; they are
      // listed with commas.
      limit += (limit.isEmpty() ? "" : ", ") + QString(c.limit.atMost ? "<= %1" : ">= %1").arg(c.limit.value, 0, 'g', 10);
      // One failure decides: pass, fail, pass gives "FAIL". Without a limit both texts stay empty.
      verdict = verdict == "FAIL" || !c.pass ? "FAIL" : "pass";
    }
  return {limit, verdict};
}

// The range of a sweep's key over its points, as the table shows it.
QString Span(const StepResult &s, const std::string &key) {
  double low = INFINITY, high = -INFINITY, most = -INFINITY;  // most: the highest bound of those under the noise
  Value lowest, highest;
  for (const Named &point : s.points)
    for (const auto &[k, v] : point) {
      if (k != key) continue;
      if (std::isfinite(v.number)) {
        if (v.number < low) low = v.number, lowest = v;
        if (v.number > high) high = v.number, highest = v;
      }
      // Points under the noise carry a bound in place of a number. The highest bound holds for all
      // of them: with -110 and -105 it is -105.
      if (std::isfinite(v.below)) most = std::max(most, v.below);
    }
  const QString bound = std::isfinite(most) ? "below the noise: < " + Q(Shown(Value::Of(most))) : QString();
  // No point has a number: the bound alone is shown, or "-" if there is none either.
  if (!std::isfinite(low)) return bound.isEmpty() ? "-" : bound;
  return Q(Shown(lowest)) + " to " + Q(Shown(highest)) + (bound.isEmpty() ? "" : ", others " + bound);
}

// A figure of a reference's step, as the table shows it.
QString ValueIn(const StepResult *s, const std::string &key) {
  // Empty when the reference has no such step, which FirstPage says in a line of its own; "-" when
  // it has the step but not the figure.
  if (!s) return "";
  for (const auto &[k, v] : s->figures)
    if (k == key) return Q(Shown(v));
  return "-";
}

// A number to two decimals, and no "-0.00".
QString Hundredths(double v) { return QString::number(std::round(v * 100) / 100 + 0.0, 'f', 2); }

// A level in volts, where the full scale's are known.
QString VoltsText(double dbfs, const std::optional<double> &fullScale) {
  if (!fullScale) return "relative: the digitiser's full scale in volts not known";
  const LevelVolts v = VoltsOf(dbfs, *fullScale);
  return QString("%1 V rms, %2 dBV, %3 dBu").arg(v.rms, 0, 'g', 5).arg(Hundredths(v.dbv), Hundredths(v.dbu));
}

// The same, with its dBFS first.
QString LevelText(double dbfs, const std::optional<double> &fullScale) {
  return QString::number(dbfs, 'f', 3) + " dBFS" + (fullScale ? ", " + VoltsText(dbfs, fullScale) : "");
}

// The heading, the run's particulars and the table of all steps, which may run on over more pages.
// Each step changes the painter's font and leaves it plain at 9 points, the state the next one
// starts from.
void FirstPage(QPainter &p, const QRectF &page, const Pages &pages, const Run &run, const std::vector<StepResult> &steps,
               const std::vector<Checked> &checked, const Reference *reference) {
  QFont font("Sans");
  font.setPointSizeF(14);
  font.setBold(true);
  p.setFont(font);
  const double line = QFontMetricsF(font, p.device()).height();
  p.drawText(QRectF(page.left(), page.top(), page.width(), line), Qt::AlignLeft,
             QString("Electrical characteristics%1").arg(run.complete ? "" : " (INCOMPLETE: stopped)"));
  font.setPointSizeF(9);
  font.setBold(false);
  p.setFont(font);
  double y = page.top() + 1.5 * line;
  const std::vector<double> whole{page.width()};
  y = DrawRows(p, page.left(), y, whole,
               {{"Board: " + Q(run.board) + "    rate: " + QString::number(run.rate, 'g', 10) + " Hz    date: " + Q(run.date) +
                 "    frelisk-bench " + Q(run.version)},
                {run.digitiser.empty() || run.digitiser.find("simulated board") != std::string::npos
                     ? "Analog model: " + Q(run.model.empty() ? std::string("ideal converter (QUORVEL_ANALOG unset)") : run.model)
                     : "Digitiser: " + Q(run.digitiser)},
                {"Levels: " + Q(run.levels)},
                {"Verdict: " + Q(Verdict(checked, ""))}},
               false);
  if (reference)
    y = DrawRows(p, page.left(), y, whole, {{"Reference (the column beside Measured, and the lighter curves): " + Q(reference->who) + " (" + Q(reference->path) + ")"}}, false);
  y += line / 2;
  // Each list of fractions sums to 1, so the table fills the page's width. The list with a
  // reference has one more column, the one row() puts in.
  const double w = page.width();
  // With a reference, its column beside the measured one.
  const std::vector<double> widths = reference ? std::vector<double>{0.20 * w, 0.26 * w, 0.14 * w, 0.14 * w, 0.07 * w, 0.11 * w, 0.08 * w}
                                               : std::vector<double>{0.22 * w, 0.32 * w, 0.16 * w, 0.08 * w, 0.12 * w, 0.10 * w};
  // Makes a table row of six cells, with the reference's as a fourth, after Measured. Without a
  // reference that text is dropped, so callers can pass it regardless.
  const auto row = [&](std::vector<QString> cells, const QString &theirs) {
    if (reference) cells.insert(cells.begin() + 3, theirs);
    return cells;
  };
  y = DrawRows(p, page.left(), y, widths, {row({"Parameter", "Conditions", "Measured", "Unit", "Limit", "Result"}, "Reference")}, true);
  for (const StepResult &s : steps) {
    QFont bold = p.font();
    bold.setBold(true);
    p.setFont(bold);
    // A step's heading starts a page rather than end one.
    if (y + 6 * line > pages.bottom) {
      pages.next();
      y = pages.top;
    }
    y = DrawRows(p, page.left(), y + line / 4, whole, {{Q(s.what) + " (" + Q(s.name) + "; " + Q(s.standard) + ")" + (s.complete ? "" : " INCOMPLETE")}}, false, pages);
    bold.setBold(false);
    bold.setPointSizeF(7.5);
    p.setFont(bold);
    // A step that was skipped shows the reason where its conditions would stand.
    y = DrawRows(p, page.left(), y, whole, {{s.skipped.empty() ? Conditions(s) : Q(s.skipped)}}, false, pages);
    const StepResult *theirs = reference ? reference->Step(s.name) : nullptr;
    if (reference && !theirs)
      y = DrawRows(p, page.left(), y, whole, {{"The reference has no step " + Q(s.name) + ": drawn and shown without it"}}, false, pages);
    bold.setPointSizeF(9);
    p.setFont(bold);
    std::vector<std::vector<QString>> rows;
    if (s.timing)
      rows.push_back(row({"latency, clocks apart", "the medians of " + QString::number(s.timing->plays) + " plays",
                          Hundredths(s.timing->latencySeconds * 1e3) + " ms, " + Hundredths(s.timing->clockPpm) + " ppm", "", "", ""},
                         theirs && theirs->timing ? Hundredths(theirs->timing->latencySeconds * 1e3) + " ms, " + Hundredths(theirs->timing->clockPpm) + " ppm"
                                                  : ""));
    // Without the reference's step this run's own list stands in. Each of its names is then found
    // in s.levels, so the loop for the reference's own levels adds nothing and does not touch a
    // null reference.
    const std::vector<Level> &theirLevels = theirs ? theirs->levels : s.levels;  // none beside this run's own
    for (const Level &l : s.levels) {
      QString ref;
      for (const Level &t : theirLevels)
        if (theirs && t.name == l.name) ref = LevelText(t.dbfs, reference->fullScale);
      rows.push_back(row({Q(l.name), VoltsText(l.dbfs, run.fullScale), QString::number(l.dbfs, 'f', 3), "dBFS", "", ""}, ref));
    }
    for (const Level &t : theirLevels)  // the reference's alone
      if (std::none_of(s.levels.begin(), s.levels.end(), [&](const Level &l) { return l.name == t.name; }))
        rows.push_back(row({Q(t.name), "not measured in this run", "-", "dBFS", "", ""}, LevelText(t.dbfs, reference->fullScale)));
    // The first key is the one swept: it names the sweep in the conditions and gets no row. Each
    // other key is summed up by its range over the points.
    for (std::size_t k = 1; k < s.pointKeys.size(); ++k) {
      const std::string &key = s.pointKeys[k];
      // Left out of this summary only; PointsTable still has its column.
      if (key == "imd_standard") continue;
      const auto [limit, verdict] = LimitCells(checked, s.name, key);
      rows.push_back(row({Q(key), "over " + QString::number(s.points.size()) + " points of " + Q(s.pointKeys[0]), Span(s, key), UnitOf(key), limit, verdict},
                         theirs ? Span(*theirs, key) : ""));
    }
    for (const auto &[key, v] : s.figures) {
      const auto [limit, verdict] = LimitCells(checked, s.name, key);
      // A figure that was not measured gives its reason in the conditions column.
      rows.push_back(row({Q(key), v.Measured() ? "" : Q(v.why), Q(Shown(v)), UnitOf(key), limit, verdict}, ValueIn(theirs, key)));
    }
    y = DrawRows(p, page.left(), y, widths, rows, false, pages);
  }
}

// A sweep's points, a header of its keys, from y on; the y after them.
double PointsTable(QPainter &p, const QRectF &page, const Pages &pages, double y, const std::vector<std::string> &keys, const std::vector<Named> &points) {
  // Columns of equal width; the 1 guards the division when there are no keys.
  std::vector<double> widths(keys.size(), page.width() / static_cast<double>(std::max<std::size_t>(1, keys.size())));
  std::vector<std::vector<QString>> rows{{}};
  for (const std::string &k : keys) rows[0].push_back(Q(k) + " (" + UnitOf(k) + ")");
  for (const Named &point : points) {
    rows.emplace_back();
    // Cells are found by key, not by position, because a reference's points come sorted by key. A
    // key the point lacks shows "-", and one this run does not have is not shown.
    for (const std::string &k : keys) {
      QString cell = "-";
      for (const auto &[key, v] : point)
        if (key == k) cell = Q(Shown(v));
      rows.back().push_back(cell);
    }
  }
  return DrawRows(p, page.left(), y, widths, rows, true, pages);
}

// One plot with its conditions and, if asked, the points of its step. It draws from the top of the
// page, so the caller must have started a new one.
void PlotPage(QPainter &p, const QRectF &page, const Pages &pages, const StepResult &s, const Plot &plot, const std::vector<Checked> &checked,
              bool withPoints, const Reference *reference, const Under &under) {
  QFont font("Sans");
  font.setPointSizeF(9);
  p.setFont(font);
  const double line = QFontMetricsF(font, p.device()).height();
  const QRectF area(page.left(), page.top(), page.width(), page.height() * 0.45);
  DrawPlot(p, area, plot, LimitsOf(checked, s.name, plot.yKey), under);
  font.setPointSizeF(7.5);
  p.setFont(font);
  double y = DrawRows(p, page.left(), area.bottom() + line, {page.width()}, {{Conditions(s)}}, false);
  if (reference && !under.plot)
    y = DrawRows(p, page.left(), y, {page.width()}, {{"The reference has no " + Q(plot.file) + " plot: drawn without it"}}, false);
  // The points belong to the step, not the plot, so WriteReport asks for them with the step's
  // first plot only.
  if (!withPoints || s.points.empty()) return;
  y = PointsTable(p, page, pages, y + line / 2, s.pointKeys, s.points);
  const StepResult *theirs = reference ? reference->Step(s.name) : nullptr;
  if (!theirs || theirs->points.empty()) return;
  y = DrawRows(p, page.left(), y + line / 2, {page.width()}, {{"Reference: " + Q(reference->who)}}, false, pages);
  // Under this run's keys, so that the two tables have the same columns.
  PointsTable(p, page, pages, y, s.pointKeys, theirs->points);
}

// Says what DrawPlot is to lay under a plot. With a reference the names are filled in even if it
// lacks the plot; PlotPage then notes the lack.
Under UnderOf(const Reference *reference, const StepResult &s, const Plot &plot, const Run &run) {
  if (!reference) return {};
  return {PlotIn(reference, s.name, plot.file), Who(run.board, run.model, run.digitiser, run.date), "reference " + reference->who};
}

} // namespace

// The pictures come first, then the PDF. The first file that cannot be written ends it with false
// and its path in error; pictures already saved stay.
bool WriteReport(const std::string &dir, const Run &run, const std::vector<StepResult> &steps, const std::vector<Checked> &checked,
                 const Reference *reference, std::string &error) {
  for (const StepResult &s : steps)
    for (const Plot &plot : s.plots) {
      QImage image(1600, 1000, QImage::Format_RGB32);
      image.fill(Qt::white);
      image.setDotsPerMeterX(5906);  // 150 dpi, so that the text's points are as on the page
      image.setDotsPerMeterY(5906);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      DrawPlot(painter, QRectF(20, 20, 1560, 960), plot, LimitsOf(checked, s.name, plot.yKey), UnderOf(reference, s, plot, run));
      painter.end();
      const std::string path = dir + "/" + plot.file + ".png";
      if (!image.save(Q(path), "PNG")) {
        error = path + ": cannot be written";
        return false;
      }
    }
  const std::string path = dir + "/report.pdf";
  QPdfWriter pdf(Q(path));
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setResolution(300);
  // Size, resolution and margins are set before the page is measured below: A4 less 15 mm all
  // round is 180 by 267 mm, at 300 dpi about 2126 by 3154 units, with 0, 0 at the margins' corner.
  pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
  pdf.setTitle("frelisk-bench report");
  pdf.setCreator(Q("frelisk-bench " + run.version));
  QPainter painter;
  if (!painter.begin(&pdf)) {
    error = path + ": cannot be written";
    return false;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF page(0, 0, pdf.width(), pdf.height());
  const Pages pages{page.top(), page.bottom(), [&pdf] { pdf.newPage(); }};
  // Uses the page the writer opens with; each plot after it asks for a new one.
  FirstPage(painter, page, pages, run, steps, checked, reference);
  for (const StepResult &s : steps)
    for (std::size_t i = 0; i < s.plots.size(); ++i) {
      pdf.newPage();
      PlotPage(painter, page, pages, s, s.plots[i], checked, i == 0, reference, UnderOf(reference, s, s.plots[i], run));
    }
  // Ending the painter completes the PDF.
  painter.end();
  return true;
}

} // namespace bench
