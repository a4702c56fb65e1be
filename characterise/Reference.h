// An earlier run's results.json (--reference), read to be drawn under this run's curves:
// its board and what it was measured with, and each step's figures, points, levels and
// curves.
#ifndef CHARACTERISE_REFERENCE_H
#define CHARACTERISE_REFERENCE_H

#include <optional>
#include <string>
#include <vector>

#include "Result.h"

namespace bench {

struct Reference {
  std::string path;
  std::string who;                  // its board, what measured it and when, as the legend names it
  std::optional<double> fullScale;  // its digitiser's full scale, peak volts, where known
  std::vector<StepResult> steps;
  const StepResult *Step(const std::string &name) const;
};

// The results of path; none, with error in one line, for a file that cannot be read, is
// not JSON, is not a results.json or is of another layout than this bench writes.
std::optional<Reference> ReadReference(const std::string &path, std::string &error);

// A run's board, what measured it and when, in a few words.
std::string Who(const std::string &board, const std::string &model, const std::string &digitiser, const std::string &date);

} // namespace bench

#endif
