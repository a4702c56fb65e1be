#include "AnalysisCache.h"

namespace scope {

AnalysisCache::Key AnalysisCache::KeyOf(const Trace &trace, View view) {
  return {view.MeasuredFrom(), view.MeasuredTo(), trace.Samples(), view.topHz, view.analysis};
}

const Analysis &AnalysisCache::Plotted(const Trace &trace, View view) {
  if (const Key key = KeyOf(trace, view); !(key == plottedFor_)) {
    plotted_ = PlottedAnalysis(trace, view, kMostPlotted);
    plottedFor_ = key;
  }
  return plotted_;
}

const Analysis &AnalysisCache::Overlaid(const Trace &overlay, const Trace &trace, View view) {
  if (const Key key = KeyOf(overlay, view); !(key == overlaidFor_)) {
    overlaid_ = OverlaidAnalysis(overlay, view, Plotted(trace, view));
    overlaidFor_ = key;
  }
  return overlaid_;
}

} // namespace scope
