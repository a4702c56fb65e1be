#include "Reference.h"

#include "Plotted.h"

namespace scope {

std::string Reference::From(const std::string &path, const dsp::SpectrumSettings &settings) {
  std::string error;
  const std::unique_ptr<Trace> other = ReadWhole(path, error);
  if (!other) return error;
  if (other->Samples() == 0) return "no samples";
  kept_ = Analyse(*other, 0, other->Samples(), settings, kMostPlotted);
  return {};
}

} // namespace scope
