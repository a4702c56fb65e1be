#include "SineFit.h"

#include <algorithm>
#include <vector>

#include <CacheLines.h>
#include <InstructionSets.h>

namespace dsp {

namespace {

// kStreams interleaved rotations, each by kStreams w: independent of one another, so that
// the processor runs vectors of them side by side. Started afresh every kReseed samples
// from an exact cosine and sine (each stream's turned by its own exact w j, a few units
// in the last place): each stream's 512 rotations keep their error below 1e-13.
constexpr int kStreams = 32;
constexpr int kReseed = 16384;
constexpr int kPiece = kReseed;  // samples read at a time: they, their cosines and sines stay in the cache
static_assert(kPiece % kStreams == 0);
constexpr int kMostIterations = 8;
// A step that moves the phase over the stretch by less than this is the last: taken, it
// leaves the fit within its square (1e-8 rad) of where more steps would go, and the
// sine it gives within 1e-9 of its amplitude of the one its linear part, summed, says,
// far below a 24-bit record's noise. A record whose sine is clear of its noise gets
// there in one pass over the whole, from the fit of an eighth of it.
constexpr double kLastStep = 1e-4;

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

// The sine a cos + b sin + c the residual r is taken from; with moveW, its change with w,
// d = t (b cos - a sin), is the equations' fourth column.
struct Model {
  double a = 0, b = 0, c = 0;
  bool moveW = false;
};

// The turns of the rotations at w: by w j for each stream j, and by kStreams w.
struct Turns {
  std::array<double, kStreams> c, s;
  double cw, sw;
  explicit Turns(double w) : cw(std::cos(kStreams * w)), sw(std::sin(kStreams * w)) {
    for (int j = 0; j < kStreams; ++j) {
      c[static_cast<std::size_t>(j)] = std::cos(w * j);
      s[static_cast<std::size_t>(j)] = std::sin(w * j);
    }
  }
};

// The sums of the normal equations over some samples: of the columns cos, sin, 1 and d
// with one another and with the residual r, and r's squares. Solved, they give the change
// in the model that fits best; the residual is summed rather than the samples, so that
// what the changed model leaves follows from them without cancellation.
struct Sums {
  double cc = 0, cs = 0, c1 = 0, cd = 0, ss = 0, s1 = 0, sd = 0, d1 = 0, dd = 0, rc = 0, rs = 0, r1 = 0, rd = 0, rr = 0;
  double n = 0;
  void Add(const Sums &o) {
    cc += o.cc, cs += o.cs, c1 += o.c1, cd += o.cd, ss += o.ss, s1 += o.s1, sd += o.sd, d1 += o.d1, dd += o.dd;
    rc += o.rc, rs += o.rs, r1 += o.r1, rd += o.rd, rr += o.rr, n += o.n;
  }
};

// A piece of the record: its n samples y, t0 their first's time from the record's
// middle, and room for cos(w t) and sin(w t) at each (n rounded up to kStreams). The
// rotations start from cos and sin of w t0 turned by each stream's w j, j < kStreams;
// each then turns by kStreams w.
struct Piece {
  int n;
  double t0, c0, s0;
  const Turns *turns;
  const double *y;
  double *c, *s;
};

[[gnu::always_inline]] inline void AddRange(const Piece &p, int from, int to, const Model &m, Sums &sums) {
  const double ka = m.moveW ? m.a : 0, kb = m.moveW ? m.b : 0;
  double cc = 0, cs = 0, c1 = 0, cd = 0, ss = 0, s1 = 0, sd = 0, d1 = 0, dd = 0, rc = 0, rs = 0, r1 = 0, rd = 0, rr = 0;
  const double *__restrict y = p.y, *__restrict cosines = p.c, *__restrict sines = p.s;
#pragma omp simd reduction(+ : cc, cs, c1, cd, ss, s1, sd, d1, dd, rc, rs, r1, rd, rr)
  for (int j = from; j < to; ++j) {
    const double c = cosines[j], s = sines[j], t = p.t0 + j;
    const double r = y[j] - (m.a * c + m.b * s + m.c), d = t * (kb * c - ka * s);
    cc += c * c;
    cs += c * s;
    c1 += c;
    cd += c * d;
    ss += s * s;
    s1 += s;
    sd += s * d;
    d1 += d;
    dd += d * d;
    rc += r * c;
    rs += r * s;
    r1 += r;
    rd += r * d;
    rr += r * r;
  }
  sums.Add({cc, cs, c1, cd, ss, s1, sd, d1, dd, rc, rs, r1, rd, rr, static_cast<double>(to - from)});
}

// The piece's cosines and sines, and its sums: those of samples before split, and those
// from it, apart.
[[gnu::always_inline]] inline void SumPieceLoop(const Piece &p, int split, const Model &m, std::array<Sums, 2> &halves) {
  // The streams' state stays in registers, a block of kStreams samples at a time.
  double c[kStreams], s[kStreams];
  for (std::size_t j = 0; j < kStreams; ++j) {
    c[j] = p.c0 * p.turns->c[j] - p.s0 * p.turns->s[j];
    s[j] = p.s0 * p.turns->c[j] + p.c0 * p.turns->s[j];
  }
  const double cw = p.turns->cw, sw = p.turns->sw;
  double *__restrict cosines = p.c, *__restrict sines = p.s;
  for (int block = 0; block < p.n; block += kStreams) {
    for (std::size_t j = 0; j < kStreams; ++j) {
      cosines[static_cast<std::size_t>(block) + j] = c[j];
      sines[static_cast<std::size_t>(block) + j] = s[j];
      const double turned = c[j] * cw - s[j] * sw;
      s[j] = s[j] * cw + c[j] * sw;
      c[j] = turned;
    }
  }
  AddRange(p, 0, split, m, halves[0]);
  AddRange(p, split, p.n, m, halves[1]);
}

void SumPieceBaseline(const Piece &p, int split, const Model &m, std::array<Sums, 2> &halves) { SumPieceLoop(p, split, m, halves); }
[[gnu::target("avx2,fma")]] void SumPieceAvx2(const Piece &p, int split, const Model &m, std::array<Sums, 2> &halves) {
  SumPieceLoop(p, split, m, halves);
}
[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw,fma,prefer-vector-width=512")]] void SumPieceAvx512(const Piece &p, int split, const Model &m,
                                                                                                      std::array<Sums, 2> &halves) {
  SumPieceLoop(p, split, m, halves);
}

// The sums over samples [first, end) at w of model m's residual: of the samples before
// the middle, first + (end - first) / 2, and of those from it.
std::array<Sums, 2> SumsOf(const SampleReader &read, int64_t first, int64_t end, double w, const Model &m) {
  static const auto sumPiece = vectors::Choose(SumPieceAvx512, SumPieceAvx2, SumPieceBaseline);
  vectors::CacheLineVector<double> y(static_cast<std::size_t>(kPiece)), c(y.size()), s(y.size());
  const Turns turns(w);
  const double centre = static_cast<double>(first + end - 1) / 2;
  const int64_t middle = first + (end - first) / 2;
  std::array<Sums, 2> halves;
  for (int64_t at = first; at < end; at += kPiece) {
    const int n = static_cast<int>(std::min<int64_t>(kPiece, end - at));
    read(at, n, y.data());
    const double t0 = static_cast<double>(at) - centre;
    const Piece piece{n, t0, std::cos(w * t0), std::sin(w * t0), &turns, y.data(), c.data(), s.data()};
    sumPiece(piece, static_cast<int>(std::clamp<int64_t>(middle - at, 0, n)), m, halves);
  }
  return halves;
}

// The normal equations of the sums, for the change in a, b, c and, with moveW, in w.
Matrix EquationsOf(const Sums &s, bool moveW) {
  Matrix m{{{s.cc, s.cs, s.c1, s.cd, s.rc}, {s.cs, s.ss, s.s1, s.sd, s.rs}, {s.c1, s.s1, s.n, s.d1, s.r1}, {s.cd, s.sd, s.d1, s.dd, s.rd}}};
  if (!moveW) m[3] = {0, 0, 0, 1, 0};  // the change in w: none
  return m;
}

// The squares the model leaves once changed by dx: those of r - dx (cos, sin, 1, d), the
// change in w taken as its linear part d.
double SquaresAfter(const Sums &s, const std::array<double, 4> &dx) {
  const double a = dx[0], b = dx[1], c = dx[2], w = dx[3];
  const double squares = s.rr - 2 * (a * s.rc + b * s.rs + c * s.r1 + w * s.rd) + a * a * s.cc + b * b * s.ss + c * c * s.n + w * w * s.dd +
                         2 * (a * b * s.cs + a * c * s.c1 + b * c * s.s1 + a * w * s.cd + b * w * s.sd + c * w * s.d1);
  return std::max(0.0, squares);
}

// One pass over samples [first, end) at w from the sine x (a, b, c): x moves to the fit
// the pass finds, x[3] the change in w it asks for; pass keeps w, the sums and the change.
struct Pass {
  double w = 0;
  std::array<Sums, 2> halves;
  Sums whole;
  std::array<double, 4> change{};
};
bool Iterate(const SampleReader &read, int64_t first, int64_t end, double w, bool moveW, std::array<double, 4> &x, Pass &pass) {
  pass.w = w;
  pass.halves = SumsOf(read, first, end, w, Model{x[0], x[1], x[2], moveW});
  pass.whole = pass.halves[0];
  pass.whole.Add(pass.halves[1]);
  if (!Solve(EquationsOf(pass.whole, moveW), pass.change)) return false;
  for (int k = 0; k < 3; ++k) x[k] += pass.change[k];
  x[3] = pass.change[3];
  return true;
}

// The fit of samples [first, end) from w and, with x's sine given (A and B not both 0),
// that sine; x then holds the fit's A, B and C at the w returned, which has converged
// (converged set) where the last step moves the phase over the stretch by less than
// kLastStep rad; pass holds the last pass. False when the equations are singular or w
// leaves (0, pi).
bool FitStretch(const SampleReader &read, int64_t first, int64_t end, double &w, std::array<double, 4> &x, Pass &pass, bool &converged) {
  converged = false;
  if (x[0] == 0 && x[1] == 0 && !Iterate(read, first, end, w, false, x, pass)) return false;
  for (int iteration = 0; iteration < kMostIterations; ++iteration) {
    if (!Iterate(read, first, end, w, true, x, pass)) return false;
    if (std::abs(x[3]) * static_cast<double>(end - first) < kLastStep) {
      w += x[3];
      return converged = true;  // x is the fit at w
    }
    w += x[3];
    if (!(w > 0 && w < M_PI)) return false;
  }
  return Iterate(read, first, end, w, false, x, pass);
}

} // namespace

std::optional<SineFit> FitSine(const SampleReader &read, int64_t first, int64_t end, double guess, int64_t guessedFrom) {
  if (end - first < 16 || !(guess > 0 && guess < 0.5)) return std::nullopt;
  double w = 2 * M_PI * guess;
  std::array<double, 4> x{};
  Pass pass;
  bool converged = false;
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
    if (!FitStretch(read, first, first + length, w, x, pass, converged)) return std::nullopt;
    if (length == record) break;
    previous = length;
  }
  SineFit fit{w / (2 * M_PI), std::hypot(x[0], x[1]), x[2], 2 * SquaresAfter(pass.whole, pass.change) / static_cast<double>(record), {}};
  // Each half's own step, from where the whole's last one started.
  for (std::size_t h = 0; h < fit.halves.size() && converged; ++h) {
    std::array<double, 4> step{};
    if (!Solve(EquationsOf(pass.halves[h], true), step)) continue;
    fit.halves[h] = {(pass.w + step[3]) / (2 * M_PI), 2 * SquaresAfter(pass.halves[h], pass.change) / pass.halves[h].n};
  }
  return fit;
}

} // namespace dsp
