// A spectrum kept to compare the live one with: the one shown, or another capture's.
#ifndef SCOPE_VIEW_REFERENCE_H
#define SCOPE_VIEW_REFERENCE_H

#include <optional>
#include <string>

#include "Measure.h"

namespace scope {

class Reference {
public:
  void Keep(const Analysis &analysis) { kept_ = analysis; }
  void Drop() { kept_.reset(); }
  const Analysis *Kept() const { return kept_ ? &*kept_ : nullptr; }
  // Another capture's spectrum, taken whole with settings (of kMostPlotted samples at
  // most); why there is none, the reference kept as it was, or empty.
  std::string From(const std::string &path, const dsp::SpectrumSettings &settings);

private:
  std::optional<Analysis> kept_;
};

} // namespace scope

#endif
