#include "SpectrumChoices.h"

namespace scope {

const std::vector<Choice<dsp::Window>> &WindowChoices() {
  static const std::vector<Choice<dsp::Window>> choices{
      {QStringLiteral("Blackman-Harris (7 terms, for measuring)"), dsp::Window::kBlackmanHarris},
      {QStringLiteral("Flat-top (amplitudes)"), dsp::Window::kFlatTop},
      {QStringLiteral("Hann"), dsp::Window::kHann},
      {QStringLiteral("Rectangular (coherent records)"), dsp::Window::kRectangular}};
  return choices;
}

const std::vector<Choice<int>> &SizeChoices() {
  static const std::vector<Choice<int>> choices = [] {
    std::vector<Choice<int>> sizes{{QStringLiteral("Chosen from the span"), 0}};
    for (int n = dsp::kSmallestSize; n <= dsp::kLargestSize; n *= 2) sizes.push_back({QStringLiteral("%1 points").arg(n), n});
    return sizes;
  }();
  return choices;
}

const std::vector<Choice<int>> &AverageChoices() {
  static const std::vector<Choice<int>> choices{{QStringLiteral("Every segment of the span"), 0},
                                                {QStringLiteral("1 segment"), 1},
                                                {QStringLiteral("4 segments"), 4},
                                                {QStringLiteral("16 segments"), 16},
                                                {QStringLiteral("64 segments"), 64}};
  return choices;
}

std::vector<Choice<Band>> BandChoices(double topHz) {
  return {{QStringLiteral("0 Hz to half the rate"), {0, 0}},
          {QStringLiteral("Audio: 20 Hz to 20 kHz"), {20, 20000}},
          {QStringLiteral("The spectrogram's band: 0 Hz to %1 Hz").arg(topHz, 0, 'g', 6), {0, topHz}}};
}

} // namespace scope
