#include "SineFit.h"

#include <array>
#include <cmath>
#include <vector>

namespace dsp {

namespace {

constexpr int kPiece = 1 << 16;      // samples read at a time
constexpr int kReseed = 4096;        // samples between exact cosines: the rotations' error stays below 1e-13
constexpr int kStreams = 8;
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

// A piece of the record: its n samples y, and cos(w t) and sin(w t) at each, t counted
// from the record's middle and t0 at the first.
struct Piece {
  int n;
  double t0;
  const double *y;
  const double *c, *s;
};

// Walks the samples a piece at a time: visit(piece) for each.
template <typename Visit> void Walk(const SampleReader &read, int64_t first, int64_t end, double w, Visit visit) {
  std::vector<double> y(static_cast<std::size_t>(kPiece));
  std::vector<double> c(y.size()), s(y.size());
  const double middle = static_cast<double>(first + end - 1) / 2;
  // kStreams interleaved rotations, each by kStreams w: independent of one another, so
  // that the processor runs them side by side.
  const double cw = std::cos(kStreams * w), sw = std::sin(kStreams * w);
  for (int64_t at = first; at < end; at += kPiece) {
    const int n = static_cast<int>(std::min<int64_t>(kPiece, end - at));
    read(at, n, y.data());
    const double t0 = static_cast<double>(at) - middle;
    for (int j = 0; j < n; ++j) {
      if (j % kReseed < kStreams) {
        c[static_cast<std::size_t>(j)] = std::cos(w * (t0 + j));
        s[static_cast<std::size_t>(j)] = std::sin(w * (t0 + j));
      } else {
        const std::size_t from = static_cast<std::size_t>(j - kStreams);
        c[static_cast<std::size_t>(j)] = c[from] * cw - s[from] * sw;
        s[static_cast<std::size_t>(j)] = s[from] * cw + c[from] * sw;
      }
    }
    visit(Piece{n, t0, y.data(), c.data(), s.data()});
  }
}

// The normal equations of the fit at w: of A, B and C, and with moveW of the change in w
// too, linearised around the sine a cos + b sin. The columns are cos, sin, 1 and d, the
// sine's change with w.
Matrix NormalEquations(const SampleReader &read, int64_t first, int64_t end, double w, bool moveW, double a, double b) {
  double cc = 0, cs = 0, c1 = 0, cd = 0, ss = 0, s1 = 0, sd = 0, d1 = 0, dd = 0, yc = 0, ys = 0, y1 = 0, yd = 0;
  const double ka = moveW ? a : 0, kb = moveW ? b : 0;
  Walk(read, first, end, w, [&](const Piece &p) {
#pragma omp simd reduction(+ : cc, cs, c1, cd, ss, s1, sd, d1, dd, yc, ys, y1, yd)
    for (int j = 0; j < p.n; ++j) {
      const double c = p.c[j], s = p.s[j], y = p.y[j], d = (p.t0 + j) * (kb * c - ka * s);
      cc += c * c;
      cs += c * s;
      c1 += c;
      cd += c * d;
      ss += s * s;
      s1 += s;
      sd += s * d;
      d1 += d;
      dd += d * d;
      yc += y * c;
      ys += y * s;
      y1 += y;
      yd += y * d;
    }
  });
  const auto n = static_cast<double>(end - first);
  Matrix m{{{cc, cs, c1, cd, yc}, {cs, ss, s1, sd, ys}, {c1, s1, n, d1, y1}, {cd, sd, d1, dd, yd}}};
  if (!moveW) m[3] = {0, 0, 0, 1, 0};  // the change in w: none
  return m;
}

// The fit of samples [first, end) from w and, with x's sine given (A and B not both 0),
// that sine; x then holds the fit's A, B and C at the w returned, which has converged
// where the phase it moves over the stretch is below 1e-6 rad. False when the equations
// are singular or w leaves (0, pi).
bool FitStretch(const SampleReader &read, int64_t first, int64_t end, double &w, std::array<double, 4> &x) {
  if (x[0] == 0 && x[1] == 0 && !Solve(NormalEquations(read, first, end, w, false, 0, 0), x)) return false;
  for (int iteration = 0; iteration < kMostIterations; ++iteration) {
    if (!Solve(NormalEquations(read, first, end, w, true, x[0], x[1]), x)) return false;
    if (std::abs(x[3]) * static_cast<double>(end - first) < 1e-6) return true;  // x is the fit at w
    w += x[3];
    if (!(w > 0 && w < M_PI)) return false;
  }
  return Solve(NormalEquations(read, first, end, w, false, 0, 0), x);
}

} // namespace

std::optional<SineFit> FitSine(const SampleReader &read, int64_t first, int64_t end, double guess, int64_t guessedFrom) {
  if (end - first < 16 || !(guess > 0 && guess < 0.5)) return std::nullopt;
  double w = 2 * M_PI * guess;
  std::array<double, 4> x{};
  // The iteration finds the tone only from a guess well within one bin of the stretch
  // it fits: first the stretch the guess came from, then each 8 times as long (the last
  // up to 16 times), from the last one's sine, up to the whole record.
  const int64_t record = end - first;
  for (int64_t length = std::clamp<int64_t>(guessedFrom, 16, record), previous = 0;; length = length * 16 > record ? record : length * 8) {
    if (previous > 0) {
      // Time counts from each stretch's middle: the sine's phase moves with it.
      const double turn = w * static_cast<double>(length - previous) / 2, c = std::cos(turn), s = std::sin(turn);
      x = {x[0] * c + x[1] * s, x[1] * c - x[0] * s, x[2], 0};
    }
    if (!FitStretch(read, first, first + length, w, x)) return std::nullopt;
    if (length == record) break;
    previous = length;
  }
  double squares = 0;
  Walk(read, first, end, w, [&](const Piece &p) {
#pragma omp simd reduction(+ : squares)
    for (int j = 0; j < p.n; ++j) {
      const double r = p.y[j] - (x[0] * p.c[j] + x[1] * p.s[j] + x[2]);
      squares += r * r;
    }
  });
  return SineFit{w / (2 * M_PI), std::hypot(x[0], x[1]), x[2], 2 * squares / static_cast<double>(end - first)};
}

} // namespace dsp
