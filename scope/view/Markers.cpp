#include "Markers.h"

#include <cmath>

#include "Plotted.h"

namespace scope {

std::optional<View> WithMarkerMoved(View view, const Analysis &plotted, double pointerHz, int direction) {
  double from = view.markerHz;
  if (!std::isfinite(from)) from = std::isfinite(pointerHz) ? pointerHz : direction > 0 ? -1.0 : plotted.spectrum.rate / 2.0 + 1;
  const double peak = dsp::NextPeak(Drawn(plotted), from, direction);
  if (std::isnan(peak)) return std::nullopt;
  view.markerHz = peak;
  return view;
}

std::optional<View> WithDeltaPlaced(View view, const Analysis &plotted, double pointerHz) {
  const double hz = std::isfinite(view.markerHz) ? view.markerHz : pointerHz;
  if (!std::isfinite(hz)) return std::nullopt;
  view.deltaHz = hz;
  view.deltaDb = SpectrumLevelAt(plotted, view, hz);
  return view;
}

} // namespace scope
