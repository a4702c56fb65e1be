// The windows a spectrum is taken through, each a sum of cosines: rectangular for
// coherent records, Hann, a flat-top that reads a tone's amplitude on any bin, and a
// 7-term Blackman-Harris whose sidelobes (-180 dB) lie below any 16 or 24-bit floor.
#ifndef SCOPE_DSP_WINDOW_H
#define SCOPE_DSP_WINDOW_H

#include <optional>
#include <string_view>
#include <vector>

namespace dsp {

enum class Window { kRectangular, kHann, kFlatTop, kBlackmanHarris };

const char *Name(Window window);  // as the command line takes it
std::optional<Window> WindowNamed(std::string_view name);

// The window's n samples, periodic (as an n-point transform sees it).
std::vector<double> WindowSamples(Window window, int n);
// Bins either side of a tone's that hold its main lobe: where the window's transform
// first falls to zero.
int LobeBins(Window window);
// How much of a tone's power its window leaks into a bin that many bins away (past the
// main lobe): the window's transform there, relative to its peak, squared.
double Leakage(Window window, double bins);
// Leakage(window, |k - at|) for each bin k from lo to hi, into out[k - lo]: bins whole
// bins apart share the transform's sine, worked out once.
void LeakageInto(Window window, double at, int lo, int hi, double *out);
// Samples between the starts of averaged segments of n: overlap suited to the window, so
// that every sample weighs about as much as another.
int Hop(Window window, int n);

} // namespace dsp

#endif
