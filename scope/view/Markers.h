// The spectrum view's markers: the marker moved from peak to peak, the delta marker
// placed where it is. pointerHz: the frequency under the pointer on the plot (NaN: the
// pointer is not over it).
#ifndef SCOPE_VIEW_MARKERS_H
#define SCOPE_VIEW_MARKERS_H

#include <optional>

#include "Measure.h"
#include "View.h"

namespace scope {

// The view with its marker on the next peak above (direction +1) or below (-1) the
// marker, or the pointer, or else the band's end; nothing when no peak lies that way.
std::optional<View> WithMarkerMoved(View view, const Analysis &plotted, double pointerHz, int direction);
// The view with the delta marker at the marker, or else at the pointer, and the level
// the plot draws there; nothing when neither is there.
std::optional<View> WithDeltaPlaced(View view, const Analysis &plotted, double pointerHz);

} // namespace scope

#endif
