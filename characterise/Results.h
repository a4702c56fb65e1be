// What the bench leaves behind, apart from the report: results.json, a CSV per sweep;
// and the limits it checks the figures against.
#ifndef CHARACTERISE_RESULTS_H
#define CHARACTERISE_RESULTS_H

#include <optional>
#include <string>
#include <vector>

#include "Result.h"

namespace bench {

// "STEP.KEY <= VALUE" or "STEP.KEY >= VALUE"; for a sweep's key, at every point.
struct Limit {
  std::string step, key;
  bool atMost = true;
  double value = 0;
  int line = 0;
};

// The limits of a file; on a line that does not parse, error names the file and the line.
std::vector<Limit> ReadLimits(const std::string &path, std::string &error);

// A limit checked against a step's result: pass or fail, and why it failed.
struct Checked {
  Limit limit;
  bool pass = false;
  std::string why;  // what failed: the value, or why none was measured
};
std::vector<Checked> Check(const std::vector<Limit> &limits, const std::vector<StepResult> &steps);
// "pass", "fail" or "no limits", of one step or (step empty) of them all.
std::string Verdict(const std::vector<Checked> &checked, const std::string &step);

struct Run {
  std::string board;   // its index and name
  double rate = 0;
  std::string date, version;
  std::string model;   // the analog model's settings, on the simulated board
  bool complete = true;
  std::vector<std::string> asked;  // the steps asked for, in order
  std::string digitiser;            // what recorded the board's output
  std::optional<double> fullScale;  // the digitiser's full scale, peak volts, where known
  std::string levels;               // how its levels are referred to volts, or that they are not
  std::optional<Timing> timing;     // of every play, on a digitiser of its own clock
  std::string reference;            // the run drawn under this one, and its file
};

// What results.json's layout is: a reference is read only of this one.
constexpr int kResultsFormat = 1;

// A level in dBFS as volts rms, dBV (re 1 V) and dBu (re 0.7746 V), on a full scale of
// peak volts.
struct LevelVolts {
  double rms = 0, dbv = 0, dbu = 0;
};
LevelVolts VoltsOf(double dbfs, double fullScale);

// A figure's value as the report and the JSON show it: the same digits.
std::string Shown(const Value &v);

std::string Json(const Run &run, const std::vector<StepResult> &steps, const std::vector<Checked> &checked);
// A sweep's points, one a line, the header its keys (units in brackets).
std::string Csv(const StepResult &step);

} // namespace bench

#endif
