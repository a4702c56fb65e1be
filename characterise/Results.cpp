/*
 * Reads a file of limits, checks measured results against them, and writes the results as JSON and
 * CSV. ReadLimits turns lines into Limit records, refusing steps and keys that Steps does not
 * know; Check holds those against the StepResults and gives Checked entries, which Verdict and
 * Json then read. Shown is the shared formatter for reasons, JSON figures and CSV cells, so a
 * figure carries the same digits in each of them. No state is kept between calls.
 */
#include "Results.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <cstdio>
#include <fstream>
#include <set>

#include "FigureTable.h"
#include "Json.h"
#include "Steps.h"

namespace bench {

namespace {

// Also strips the carriage return that getline leaves on lines ending in CR LF. Text of nothing
// but blanks gives an empty string, which ReadLimits skips.
std::string Trim(const std::string &s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Takes the member that is set, in the order flag, word, number. JSON has no NaN or infinity, so
// an unmeasured value becomes null; Json writes its reason separately.
std::string JsonValue(const Value &v) {
  if (v.flag) return *v.flag ? "true" : "false";
  if (!v.word.empty()) return cli::JsonString(v.word);
  if (!std::isfinite(v.number)) return "null";
  return Shown(v);
}

std::string LimitText(const Limit &l) {
  char value[32];
  std::snprintf(value, sizeof value, "%.10g", l.value);
  return l.step + "." + l.key + (l.atMost ? " <= " : " >= ") + value;
}

// A number as a datasheet writes it: "-85", "0.5", "1e-4".
std::optional<double> Decimal(const std::string &text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "3dB" is refused although its 3 parses. from_chars also
  // accepts "inf" and "nan", which the last test turns away.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

const StepResult *Find(const std::vector<StepResult> &steps, const std::string &name) {
  for (const StepResult &s : steps)
    if (s.name == name) return &s;
  return nullptr;
}

// A value against a limit: empty when it holds, else why not.
std::string Against(const Value &value, const Limit &l, const std::string &where) {
  const Value v = value.flag ? Value::Of(*value.flag ? 1 : 0) : value;  // true is 1, false 0
  // A bound under an upper limit holds it, whatever lies below the bound.
  if (!std::isfinite(v.number) && l.atMost && v.below <= l.value) return {};
  // A value with no number ends here unless its bound met the limit above. A bound of -100 passes
  // <= -95 but fails <= -110, since the true value may lie on either side of that; a NaN bound
  // compares false and fails too.
  if (!std::isfinite(v.number)) return where + "not measured: " + (v.why.empty() ? "no number" : v.why);
  // A value equal to the limit passes either way. The full double is compared, not the digits
  // shown: -84.99999999 fails <= -85 although it prints as -85.
  if (l.atMost ? v.number <= l.value : v.number >= l.value) return {};
  return where + Shown(v) + " " + UnitOf(l.key);
}

} // namespace

const char *UnitOf(const std::string &key) {
  // The table's units are literals: their views end where the C strings do.
  const dsp::FigureName *figure = dsp::FindFigure(key);
  return figure ? figure->unit.data() : "-";
}

std::string Shown(const Value &v) {
  if (v.flag) return *v.flag ? "true" : "false";
  if (!v.word.empty()) return v.word;
  if (!std::isfinite(v.number)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", v.number);
  return text;
}

// error must be empty on entry, since the loop tests it to learn whether a line was refused. The
// first bad line ends the reading and drops the limits gathered so far. An empty result with an
// empty error means that the file sets no limits.
std::vector<Limit> ReadLimits(const std::string &path, std::string &error) {
  std::ifstream in(path);
  if (!in) {
    error = "--limits " + path + ": cannot be read";
    return {};
  }
  std::vector<Limit> limits;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string text = Trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    const std::string where = "--limits " + path + " line " + std::to_string(number) + ": ";
    // npos is the largest size_t, so the smaller position is the operator that comes first, and is
    // npos just when neither is there.
    const std::size_t op = std::min(text.find("<="), text.find(">="));
    const std::string name = op == std::string::npos ? "" : Trim(text.substr(0, op));
    // The first dot parts step from key: "imd.imd_d2 <= -90" gives step imd and key imd_d2.
    const std::size_t dot = name.find('.');
    Limit limit;
    limit.line = number;
    if (op == std::string::npos || dot == std::string::npos) {
      error = where + "'" + text + "' is not STEP.KEY <= VALUE or STEP.KEY >= VALUE";
      return {};
    }
    limit.step = name.substr(0, dot);
    limit.key = name.substr(dot + 1);
    limit.atMost = text[op] == '<';
    const auto value = Decimal(Trim(text.substr(op + 2)));
    // The step is tested before its key, because HasKey is false for an unknown step too and would
    // give the wrong reason.
    if (!IsStep(limit.step)) error = where + "'" + limit.step + "' is not a step (frelisk-bench --list names them)";
    else if (!HasKey(limit.step, limit.key)) error = where + limit.step + " has no figure '" + limit.key + "'";
    else if (!value) error = where + "'" + Trim(text.substr(op + 2)) + "' is not a number";
    if (!error.empty()) return {};
    limit.value = *value;
    limits.push_back(limit);
  }
  return limits;
}

// Gives one entry for each limit whose step was run, in the order of the limits. A limit on
// another step leaves no entry and so cannot fail the run.
std::vector<Checked> Check(const std::vector<Limit> &limits, const std::vector<StepResult> &steps) {
  std::vector<Checked> checked;
  for (const Limit &l : limits) {
    const StepResult *step = Find(steps, l.step);
    if (!step) continue;  // not run
    Checked c{l, true, {}};
    std::vector<std::string> failed;
    for (const auto &[key, value] : step->figures)
      if (key == l.key)
        if (std::string why = Against(value, l, ""); !why.empty()) failed.push_back(why);
    // A sweep that ended with no points has nothing to compare, and would pass if it were not
    // failed here.
    if (std::find(step->pointKeys.begin(), step->pointKeys.end(), l.key) != step->pointKeys.end()) {
      if (step->points.empty()) failed.push_back("no point was measured");
      // A point's first column heads the reason, as in "at level -60: ", and so tells which point
      // failed.
      for (const Named &point : step->points)
        for (const auto &[key, value] : point)
          if (key == l.key)
            if (std::string why = Against(value, l, "at " + point.front().first + " " + Shown(point.front().second) + ": "); !why.empty())
              failed.push_back(why);
    }
    // A skipped step carries no figures or points, so the loops above find nothing; this reason is
    // what makes its limits fail.
    if (!step->skipped.empty()) failed.push_back("not measured: " + step->skipped);
    c.pass = failed.empty();
    for (const std::string &f : failed) c.why += (c.why.empty() ? "" : "; ") + f;
    checked.push_back(c);
  }
  return checked;
}

// One failed entry decides. "pass" needs at least one matching entry, so a step that has limits
// but was not run reads "no limits".
std::string Verdict(const std::vector<Checked> &checked, const std::string &step) {
  bool any = false;
  for (const Checked &c : checked) {
    if (!step.empty() && c.limit.step != step) continue;
    any = true;
    if (!c.pass) return "fail";
  }
  return any ? "pass" : "no limits";
}

LevelVolts VoltsOf(double dbfs, double fullScale) {
  // 0 dBFS is a sine whose peak is fullScale, hence the root of two. With a full scale of 2 V, 0
  // dBFS gives 1.414 V rms, 3.01 dBV and 5.23 dBu.
  const double rms = fullScale / std::sqrt(2.0) * std::pow(10, dbfs / 20);
  return {rms, 20 * std::log10(rms), 20 * std::log10(rms / std::sqrt(0.6))};  // 0 dBu: 1 mW in 600 ohms
}

namespace {

std::string JsonNumber(double v, const char *format = "%.10g") {
  if (!std::isfinite(v)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Gives members without braces or a trailing comma, to be placed in the caller's own object. Json
// tests for a timing before the call, as an empty string would leave a stray comma.
std::string JsonTiming(const std::optional<Timing> &t) {
  if (!t) return {};
  return "\"latency_s\": " + JsonNumber(t->latencySeconds) + ", \"clock_ppm\": " + JsonNumber(t->clockPpm) + ", \"plays\": " + std::to_string(t->plays);
}

std::string JsonLevels(const std::vector<Level> &levels, const std::optional<double> &fullScale) {
  std::string j;
  for (const Level &l : levels) {
    const LevelVolts v = fullScale ? VoltsOf(l.dbfs, *fullScale) : LevelVolts{NAN, NAN, NAN};
    j += std::string(j.empty() ? "" : ", ") + "{\"name\": " + cli::JsonString(l.name) + ", \"dbfs\": " + JsonNumber(l.dbfs) +
         ", \"volts_rms\": " + JsonNumber(v.rms) + ", \"dbv\": " + JsonNumber(v.dbv) + ", \"dbu\": " + JsonNumber(v.dbu) + "}";
  }
  return "[" + j + "]";
}

std::string JsonList(const std::vector<double> &values) {
  std::string j;
  // A NaN is written as null, not dropped, so x and y stay paired by index.
  for (const double v : values) j += (j.empty() ? "" : ",") + JsonNumber(v, "%.7g");
  return "[" + j + "]";
}

// Each plot's curves, for a later run to draw its own over (--reference).
std::string JsonPlots(const std::vector<Plot> &plots) {
  std::string j;
  for (const Plot &p : plots) {
    std::string series;
    for (const Series &s : p.series)
      series += std::string(series.empty() ? "" : ", ") + "{\"label\": " + cli::JsonString(s.label) + ", \"x\": " + JsonList(s.x) + ", \"y\": " + JsonList(s.y) + "}";
    j += std::string(j.empty() ? "\n        " : ",\n        ") + "{\"file\": " + cli::JsonString(p.file) + ", \"title\": " + cli::JsonString(p.title) +
         ", \"series\": [" + series + "]}";
  }
  return "[" + j + "]";
}

} // namespace

// Each optional member brings its own trailing comma, and the verdict, written in every case,
// comes last without one. A new member belongs before it.
std::string Json(const Run &run, const std::vector<StepResult> &steps, const std::vector<Checked> &checked) {
  std::string j = "{\n";
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.10g", run.rate);
  j += "  \"results_format\": " + std::to_string(kResultsFormat) + ",\n";
  j += "  \"board\": " + cli::JsonString(run.board) + ",\n  \"rate\": " + rate + ",\n";
  j += "  \"date\": " + cli::JsonString(run.date) + ",\n  \"version\": " + cli::JsonString(run.version) + ",\n";
  j += "  \"analog_model\": " + cli::JsonString(run.model) + ",\n";
  j += std::string("  \"complete\": ") + (run.complete ? "true" : "false") + ",\n";
  j += "  \"digitiser\": " + cli::JsonString(run.digitiser) + ",\n";
  j += "  \"full_scale_volts\": " + JsonNumber(run.fullScale ? *run.fullScale : NAN) + ", \"levels\": " + cli::JsonString(run.levels) + ",\n";
  if (run.timing) j += "  " + JsonTiming(run.timing) + ",\n";
  j += "  \"reference\": " + cli::JsonString(run.reference) + ",\n";
  j += "  \"units\": {";
  // A key used by several steps gets one entry, in sorted order. The loop below knows the first
  // key by comparing with *keys.begin(), which is not reached when the set is empty.
  std::set<std::string> keys;
  for (const StepResult &s : steps) {
    keys.insert(s.pointKeys.begin(), s.pointKeys.end());
    for (const auto &[k, v] : s.figures) keys.insert(k);
  }
  for (const std::string &k : keys) j += (k == *keys.begin() ? "" : ", ") + cli::JsonString(k) + ": " + cli::JsonString(UnitOf(k));
  j += "},\n  \"steps\": {";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const StepResult &s = steps[i];
    j += (i ? ",\n    " : "\n    ") + cli::JsonString(s.name) + ": {\n";
    j += "      \"what\": " + cli::JsonString(s.what) + ", \"standard\": " + cli::JsonString(s.standard) + ",\n";
    j += std::string("      \"complete\": ") + (s.complete ? "true" : "false") + ",\n";
    if (!s.skipped.empty()) j += "      \"not_measurable\": " + cli::JsonString(s.skipped) + ",\n";
    if (s.timing) j += "      " + JsonTiming(s.timing) + ",\n";
    j += "      \"levels\": " + JsonLevels(s.levels, run.fullScale) + ",\n";
    // A figure without a value appears twice: as null under "figures", and with its reason under
    // "not_measured".
    std::string figures, missing;
    for (const auto &[k, v] : s.figures) {
      figures += (figures.empty() ? "" : ", ") + cli::JsonString(k) + ": " + JsonValue(v);
      if (!v.Measured()) missing += (missing.empty() ? "" : ", ") + cli::JsonString(k) + ": " + cli::JsonString(v.why);
    }
    j += "      \"figures\": {" + figures + "},\n";
    j += "      \"not_measured\": {" + missing + "},\n";
    std::string conditions;
    for (const auto &[k, v] : s.conditions) conditions += (conditions.empty() ? "" : ", ") + cli::JsonString(k) + ": " + cli::JsonString(v);
    j += "      \"conditions\": {" + conditions + "},\n";
    j += "      \"points\": [";
    // Reasons refer to a point by its index in "points", counted from 0.
    std::string pointsMissing;
    for (std::size_t p = 0; p < s.points.size(); ++p) {
      std::string point;
      for (const auto &[k, v] : s.points[p]) {
        point += (point.empty() ? "" : ", ") + cli::JsonString(k) + ": " + JsonValue(v);
        if (!v.Measured())
          pointsMissing += std::string(pointsMissing.empty() ? "" : ", ") + "{\"point\": " + std::to_string(p) + ", \"key\": " + cli::JsonString(k) +
                           ", \"why\": " + cli::JsonString(v.why) + (std::isfinite(v.below) ? ", \"below\": " + JsonNumber(v.below) : "") + "}";
      }
      j += (p ? ",\n        {" : "\n        {") + point + "}";
    }
    j += std::string(s.points.empty() ? "" : "\n      ") + "],\n";
    j += "      \"points_not_measured\": [" + pointsMissing + "],\n";
    std::string limits;
    for (const Checked &c : checked)
      if (c.limit.step == s.name)
        limits += std::string(limits.empty() ? "" : ", ") + "{\"limit\": " + cli::JsonString(LimitText(c.limit)) + ", \"verdict\": " +
                  cli::JsonString(c.pass ? "pass" : "fail") + (c.pass ? "" : ", \"why\": " + cli::JsonString(c.why)) + "}";
    j += "      \"limits\": [" + limits + "],\n";
    j += "      \"plots\": " + JsonPlots(s.plots) + ",\n";
    j += "      \"verdict\": " + cli::JsonString(Verdict(checked, s.name)) + "\n    }";
  }
  j += "\n  },\n  \"verdict\": " + cli::JsonString(Verdict(checked, "")) + "\n}\n";
  return j;
}

// Cells are written by position, so a step must append each point's values in the order of its
// pointKeys. Nothing is quoted: keys, units and words must hold no comma.
std::string Csv(const StepResult &step) {
  std::string csv;
  for (std::size_t i = 0; i < step.pointKeys.size(); ++i)
    csv += (i ? "," : "") + step.pointKeys[i] + " (" + UnitOf(step.pointKeys[i]) + ")";
  csv += "\n";
  for (const Named &point : step.points) {
    // An unmeasured value leaves an empty cell, not the "-" of Shown, and the later columns stay
    // in place.
    for (std::size_t i = 0; i < point.size(); ++i) csv += (i ? "," : "") + (point[i].second.Measured() ? Shown(point[i].second) : "");
    csv += "\n";
  }
  return csv;
}

} // namespace bench
