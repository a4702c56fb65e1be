// The analyses the window shows, each made anew only when its span, its samples or the
// settings changed, not at every move of the pointer or frame drawn.
#ifndef SCOPE_VIEW_ANALYSISCACHE_H
#define SCOPE_VIEW_ANALYSISCACHE_H

#include <cmath>
#include <cstdint>

#include "Plotted.h"

namespace scope {

class AnalysisCache {
public:
  // The analysis of the span the view measures (see PlottedAnalysis), of kMostPlotted
  // samples at most.
  const Analysis &Plotted(const Trace &trace, View view);
  // The overlay's of the same span, in the band the trace's shows (see OverlaidAnalysis).
  const Analysis &Overlaid(const Trace &overlay, const Trace &trace, View view);
  // The analysis last made by Plotted.
  const Analysis &Last() const { return plotted_; }
  // Another file's, or another overlay's: made anew at the next ask.
  void ForgetPlotted() { plottedFor_ = {}; }
  void ForgetOverlaid() { overlaidFor_ = {}; }

private:
  struct Key {
    double from = NAN, to = NAN;
    int64_t samples = -1;
    double topHz = NAN;  // the band shown: a narrow one gets a finer plot
    dsp::SpectrumSettings settings;
    bool operator==(const Key &) const = default;
  };
  static Key KeyOf(const Trace &trace, View view);

  Key plottedFor_, overlaidFor_;
  Analysis plotted_, overlaid_;
};

} // namespace scope

#endif
