// The choices the spectrum view offers, one list each for its menu and its keys: the
// window, the size, how many segments are averaged, and the band the figures count.
#ifndef SCOPE_SPECTRUMCHOICES_H
#define SCOPE_SPECTRUMCHOICES_H

#include <QString>
#include <vector>

#include "Render.h"
#include "Spectrum.h"

namespace scope {

template <typename T> struct Choice {
  QString name;
  T value;
};

const std::vector<Choice<dsp::Window>> &WindowChoices();
const std::vector<Choice<int>> &SizeChoices();      // 0: chosen from the span
const std::vector<Choice<int>> &AverageChoices();   // 0: every segment of the span

struct Band {
  double low = 0, high = 0;  // high 0: half the rate
  bool operator==(const Band &) const = default;
};
// The whole band, the audio band, and the spectrogram's band (up to topHz).
std::vector<Choice<Band>> BandChoices(double topHz);

// The choice after (step 1) or before (step -1) the one holding value, round the list;
// the first when none holds it.
template <typename T> T Next(const std::vector<Choice<T>> &choices, const T &value, int step) {
  const auto n = static_cast<int>(choices.size());
  for (int i = 0; i < n; ++i)
    if (choices[static_cast<std::size_t>(i)].value == value) return choices[static_cast<std::size_t>((i + step + n) % n)].value;
  return choices.front().value;
}

} // namespace scope

#endif
