// What a step measured: its figures (a number, a yes or no, or why there is none), the
// conditions they were measured under, a sweep's points, and its plots.
#ifndef CHARACTERISE_RESULT_H
#define CHARACTERISE_RESULT_H

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A number, a yes or no, or a word; none of them (number NaN, no word, no flag) where it
// could not be measured, and then why, and the most it can be where that is known (what
// lies under the noise).
struct Value {
  double number = NAN;
  std::optional<bool> flag;
  std::string word;
  std::string why;  // why there is no value
  double below = NAN;
  static Value Of(double n) { return {n, std::nullopt, {}, {}, NAN}; }
  static Value Yes(bool b) { return {NAN, b, {}, {}, NAN}; }
  static Value Word(std::string w) { return {NAN, std::nullopt, std::move(w), {}, NAN}; }
  static Value None(std::string why) { return {NAN, std::nullopt, {}, std::move(why), NAN}; }
  static Value Below(double most, std::string why) { return {NAN, std::nullopt, {}, std::move(why), most}; }
  bool Measured() const { return std::isfinite(number) || flag || !word.empty(); }
};

using Named = std::vector<std::pair<std::string, Value>>;

struct Series {
  std::string label;
  std::vector<double> x, y;
};

struct Plot {
  std::string file;    // the PNG's name, without .png
  std::string title, xLabel, yLabel;
  std::string yKey;    // the figure its y axis shows, for the limits drawn on it
  bool logX = false;
  std::vector<Series> series;
  double xLow = 0, xHigh = 0;  // the x axis's span, where the data's own is not (0: theirs)
};

// How a digitiser on a clock of its own found a step's plays: the medians of their
// latencies and of how far the clocks ran apart.
struct Timing {
  double latencySeconds = NAN, clockPpm = NAN;
  int plays = 0;
};

// A level a step measured, in dBFS of the digitiser (a full-scale sine reads 0 dBFS).
struct Level {
  std::string name;
  double dbfs = NAN;
};

struct StepResult {
  std::string name, what, standard;  // the step, in words, and the clause it follows
  Named figures;
  std::vector<std::pair<std::string, std::string>> conditions;
  std::vector<std::string> pointKeys;  // a sweep's columns, in order
  std::vector<Named> points;
  std::vector<Plot> plots;
  std::vector<Level> levels;
  std::optional<Timing> timing;  // on a digitiser of its own clock
  std::string table;     // a CSV of its own (per code), written in place of the points'
  bool complete = true;  // false: stopped before its end
  std::string skipped;   // why it was not measured at all, or empty
};

// The unit of a figure's key, as the one table of figures gives it.
const char *UnitOf(const std::string &key);

} // namespace bench

#endif
