#include "SineFit.h"

#include <array>
#include <cmath>
#include <vector>

namespace dsp {

namespace {

constexpr int kPiece = 1 << 16;      // samples read at a time
constexpr int kReseed = 1024;        // samples between exact cosines: the rotation's error stays below 1e-13
constexpr int kMostIterations = 8;

using Matrix = std::array<std::array<double, 5>, 4>;  // the normal equations, right-hand side last

// Solves the normal equations by Gaussian elimination with partial pivoting; false when
// they are singular to the precision of a double.
bool Solve(Matrix m, std::array<double, 4> &x) {
  double largest = 0;
  for (int i = 0; i < 4; ++i) largest = std::max(largest, std::abs(m[i][i]));
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
    if (!(std::abs(m[pivot][c]) > largest * 1e-13)) return false;
    std::swap(m[c], m[pivot]);
    for (int r = c + 1; r < 4; ++r) {
      const double f = m[r][c] / m[c][c];
      for (int k = c; k < 5; ++k) m[r][k] -= f * m[c][k];
    }
  }
  for (int c = 3; c >= 0; --c) {
    double v = m[c][4];
    for (int k = c + 1; k < 4; ++k) v -= m[c][k] * x[k];
    x[c] = v / m[c][c];
  }
  return true;
}

// Walks the samples with cos(w t) and sin(w t), t counted from the record's middle:
// visit(t, y, c, s) for each.
template <typename Visit> void Walk(const SampleReader &read, int64_t first, int64_t end, double w, Visit visit) {
  std::vector<float> y(static_cast<std::size_t>(kPiece));
  const double middle = static_cast<double>(first + end - 1) / 2;
  const double cw = std::cos(w), sw = std::sin(w);
  for (int64_t at = first; at < end; at += kPiece) {
    const int n = static_cast<int>(std::min<int64_t>(kPiece, end - at));
    read(at, n, y.data());
    double c = 0, s = 0;
    for (int j = 0; j < n; ++j) {
      const double t = static_cast<double>(at + j) - middle;
      if (j % kReseed == 0) {
        c = std::cos(w * t);
        s = std::sin(w * t);
      }
      visit(t, static_cast<double>(y[static_cast<std::size_t>(j)]), c, s);
      const double next = c * cw - s * sw;
      s = s * cw + c * sw;
      c = next;
    }
  }
}

// The normal equations of the fit at w: of A, B and C, and with moveW of the change in w
// too, linearised around the sine a cos + b sin.
Matrix NormalEquations(const SampleReader &read, int64_t first, int64_t end, double w, bool moveW, double a, double b) {
  Matrix m{};
  Walk(read, first, end, w, [&](double t, double y, double cs, double sn) {
    const std::array<double, 4> row{cs, sn, 1.0, moveW ? t * (b * cs - a * sn) : 0.0};
    for (int i = 0; i < 4; ++i) {
      for (int k = i; k < 4; ++k) m[i][k] += row[i] * row[k];
      m[i][4] += row[i] * y;
    }
  });
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < i; ++k) m[i][k] = m[k][i];
  if (!moveW) m[3] = {0, 0, 0, 1, 0};  // the change in w: none
  return m;
}


// The fit of samples [first, end) from w and its parameters x on; false when the
// equations are singular or w leaves (0, pi).
bool FitStretch(const SampleReader &read, int64_t first, int64_t end, double &w, std::array<double, 4> &x) {
  if (!Solve(NormalEquations(read, first, end, w, false, 0, 0), x)) return false;
  for (int iteration = 0; iteration < kMostIterations; ++iteration) {
    if (!Solve(NormalEquations(read, first, end, w, true, x[0], x[1]), x)) return false;
    w += x[3];
    if (!(w > 0 && w < M_PI)) return false;
    if (std::abs(x[3]) * static_cast<double>(end - first) < 1e-7) break;  // the phase moves less than that over the stretch
  }
  return Solve(NormalEquations(read, first, end, w, false, 0, 0), x);
}

} // namespace

std::optional<SineFit> FitSine(const SampleReader &read, int64_t first, int64_t end, double guess, int64_t guessedFrom) {
  if (end - first < 16 || !(guess > 0 && guess < 0.5)) return std::nullopt;
  double w = 2 * M_PI * guess;
  std::array<double, 4> x{};
  // The iteration finds the tone only from a guess well within one bin of the stretch
  // it fits: first the stretch the guess came from, then each 8 times as long, with the
  // last one's frequency, up to the whole record.
  for (int64_t length = std::clamp<int64_t>(guessedFrom, 16, end - first);; length = std::min(end - first, length * 8)) {
    if (!FitStretch(read, first, first + length, w, x)) return std::nullopt;
    if (length == end - first) break;
  }
  double squares = 0;
  Walk(read, first, end, w, [&](double, double y, double cs, double sn) {
    const double r = y - (x[0] * cs + x[1] * sn + x[2]);
    squares += r * r;
  });
  return SineFit{w / (2 * M_PI), std::hypot(x[0], x[1]), x[2], 2 * squares / static_cast<double>(end - first)};
}

} // namespace dsp
