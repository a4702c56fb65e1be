#include "Window.h"

#include <array>
#include <cmath>

namespace dsp {

namespace {

struct Shape {
  Window window;
  const char *name;
  std::vector<double> terms;  // w[j] = sum over k of (-1)^k terms[k] cos(2 pi k j / n)
  int hopDivisor;             // segments start n / hopDivisor apart
};

const std::array<Shape, 4> &Shapes() {
  static const std::array<Shape, 4> shapes{{
      {Window::kRectangular, "rectangular", {1.0}, 1},
      {Window::kHann, "hann", {0.5, 0.5}, 2},
      // The flat-top most analysers use: under 0.01 dB between bins.
      {Window::kFlatTop, "flat-top", {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368}, 4},
      {Window::kBlackmanHarris,
       "blackman-harris",
       {0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803, 0.01081174209837, 0.00077658482522,
        0.00001388721735},
       4},
  }};
  return shapes;
}

const Shape &ShapeOf(Window window) { return Shapes()[static_cast<std::size_t>(window)]; }

} // namespace

const char *Name(Window window) { return ShapeOf(window).name; }

std::optional<Window> WindowNamed(std::string_view name) {
  for (const Shape &shape : Shapes())
    if (name == shape.name) return shape.window;
  return std::nullopt;
}

std::vector<double> WindowSamples(Window window, int n) {
  // The last one made, on each thread, is kept: a span is measured again and again at
  // one size, and a copy costs far less than the cosines.
  thread_local std::pair<Window, int> madeFor{};
  thread_local std::vector<double> w;
  if (madeFor == std::pair{window, n} && !w.empty()) return w;
  madeFor = {window, n};
  const Shape &shape = ShapeOf(window);
  w.assign(static_cast<std::size_t>(n), 0.0);
  for (int j = 0; j < n; ++j) {
    double sum = 0, sign = 1;
    for (std::size_t k = 0; k < shape.terms.size(); ++k, sign = -sign)
      sum += sign * shape.terms[k] * std::cos(2 * M_PI * static_cast<double>(k) * j / n);
    w[static_cast<std::size_t>(j)] = sum;
  }
  return w;
}

int LobeBins(Window window) { return std::max<int>(1, static_cast<int>(ShapeOf(window).terms.size())); }

namespace {

// The transform of a sum of cosines is a sum of shifted sincs: sin(pi x) / pi times the
// sum of c_k / (x - k), c_0 = a_0 and c_-k = c_k = (-1)^k a_k / 2 (the terms' signs as the
// window has them): as a large transform sees it. That sum, over pi a_0.
double Sincs(const std::vector<double> &a, double bins) {
  double sum = a[0] / bins, sign = -1;
  for (std::size_t k = 1; k < a.size(); ++k, sign = -sign)
    sum += sign * a[k] / 2 * (1 / (bins - static_cast<double>(k)) + 1 / (bins + static_cast<double>(k)));
  return sum / (M_PI * a[0]);
}

} // namespace

double Leakage(Window window, double bins) {
  const double relative = std::sin(M_PI * bins) * Sincs(ShapeOf(window).terms, bins);
  return relative * relative;
}

void LeakageInto(Window window, double at, int lo, int hi, double *out) {
  // sin(pi |k - at|)^2 = sin(pi at)^2 for every whole k.
  const double sine = std::sin(M_PI * at), squared = sine * sine;
  const std::vector<double> &a = ShapeOf(window).terms;
  for (int k = lo; k <= hi; ++k) {
    const double sincs = Sincs(a, std::abs(k - at));
    out[k - lo] = squared * sincs * sincs;
  }
}

int Hop(Window window, int n) { return n / ShapeOf(window).hopDivisor; }

} // namespace dsp
