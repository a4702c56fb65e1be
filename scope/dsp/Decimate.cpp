#include "Decimate.h"

#include <InstructionSets.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace dsp {

namespace {

// Floats as many as one register of a build holds: 16 with AVX-512, 8 with AVX2, 4 in the
// baseline (a wider vector than the build's registers is kept in memory).
using Floats16 = float __attribute__((vector_size(16 * sizeof(float))));
using Floats8 = float __attribute__((vector_size(8 * sizeof(float))));
using Floats4 = float __attribute__((vector_size(4 * sizeof(float))));

// sum += h[k] x[k] lane by lane, h and x read from anywhere.
template <typename V> [[gnu::always_inline]] inline void MultiplyAdd(V &sum, const float *h, const float *x) {
  V a, b;
  std::memcpy(&a, h, sizeof a);
  std::memcpy(&b, x, sizeof b);
  sum += a * b;
}

// The sum over j < taps of h[j] x[j], of the sums from the vector loop over the first
// vectorTaps of them: four apart, so that each addition waits on a quarter of the others only.
template <typename V> struct Sums {
  V a{}, b{}, c{}, d{};
};
template <typename V> [[gnu::always_inline]] inline float Finish(Sums<V> s, const float *h, int vectorTaps, int taps, const float *x) {
  s.a = (s.a + s.b) + (s.c + s.d);
  float lanes[sizeof(V) / sizeof(float)];
  std::memcpy(lanes, &s.a, sizeof lanes);
  float y = 0;
  for (const float v : lanes) y += v;
  for (int j = vectorTaps; j < taps; ++j) y += h[j] * x[j];
  return y;
}

// out[m] = the sum over j < taps of h[j] x[m factor + j], for m < outputs: two outputs at
// a time, so that each load of the taps serves both.
template <typename V>
[[gnu::always_inline]] inline void FilterLoop(const float *h, int taps, const float *x, int factor, int64_t outputs, float *out) {
  constexpr int kLanes = sizeof(V) / sizeof(float);
  const int vectorTaps = taps / kLanes * kLanes;
  int64_t m = 0;
  for (; m + 2 <= outputs; m += 2, x += 2 * factor) {
    const float *next = x + factor;
    Sums<V> s, t;
    int j = 0;
    for (; j + 4 * kLanes <= taps; j += 4 * kLanes) {
      MultiplyAdd(s.a, h + j, x + j);
      MultiplyAdd(t.a, h + j, next + j);
      MultiplyAdd(s.b, h + j + kLanes, x + j + kLanes);
      MultiplyAdd(t.b, h + j + kLanes, next + j + kLanes);
      MultiplyAdd(s.c, h + j + 2 * kLanes, x + j + 2 * kLanes);
      MultiplyAdd(t.c, h + j + 2 * kLanes, next + j + 2 * kLanes);
      MultiplyAdd(s.d, h + j + 3 * kLanes, x + j + 3 * kLanes);
      MultiplyAdd(t.d, h + j + 3 * kLanes, next + j + 3 * kLanes);
    }
    for (; j < vectorTaps; j += kLanes) {
      MultiplyAdd(s.a, h + j, x + j);
      MultiplyAdd(t.a, h + j, next + j);
    }
    out[m] = Finish(s, h, vectorTaps, taps, x);
    out[m + 1] = Finish(t, h, vectorTaps, taps, next);
  }
  for (; m < outputs; ++m, x += factor) {
    Sums<V> s;
    int j = 0;
    for (; j + 4 * kLanes <= taps; j += 4 * kLanes) {
      MultiplyAdd(s.a, h + j, x + j);
      MultiplyAdd(s.b, h + j + kLanes, x + j + kLanes);
      MultiplyAdd(s.c, h + j + 2 * kLanes, x + j + 2 * kLanes);
      MultiplyAdd(s.d, h + j + 3 * kLanes, x + j + 3 * kLanes);
    }
    for (; j < vectorTaps; j += kLanes) MultiplyAdd(s.a, h + j, x + j);
    out[m] = Finish(s, h, vectorTaps, taps, x);
  }
}

// The same, built for each instruction set, with its own registers' width.
void FilterBaseline(const float *h, int taps, const float *x, int factor, int64_t outputs, float *out) {
  FilterLoop<Floats4>(h, taps, x, factor, outputs, out);
}
[[gnu::target("avx2,fma")]] void FilterAvx2(const float *h, int taps, const float *x, int factor, int64_t outputs, float *out) {
  FilterLoop<Floats8>(h, taps, x, factor, outputs, out);
}
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] void FilterAvx512(const float *h, int taps, const float *x, int factor,
                                                                    int64_t outputs, float *out) {
  FilterLoop<Floats16>(h, taps, x, factor, outputs, out);
}
void Filter(const float *h, int taps, const float *x, int factor, int64_t outputs, float *out) {
  static const auto chosen = vectors::Choose(FilterAvx512, FilterAvx2, FilterBaseline);
  chosen(h, taps, x, factor, outputs, out);
}

// A Blackman-windowed sinc of unity gain, for keeping every factor-th sample.
std::vector<float> MakeLowPass(int factor) {
  const int taps = kDecimatorReach * factor + 1;
  std::vector<float> h(static_cast<std::size_t>(taps));
  double sum = 0;
  for (int j = 0; j < taps; ++j) {
    const double x = j - taps / 2, cutoff = 0.45 / factor;  // of the input rate
    const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
    const double w = 0.42 - 0.5 * std::cos(2 * M_PI * j / (taps - 1)) + 0.08 * std::cos(4 * M_PI * j / (taps - 1));
    sum += h[static_cast<std::size_t>(j)] = static_cast<float>(sinc * w);
  }
  for (float &v : h) v = static_cast<float>(v / sum);
  return h;
}

// The same, made once for each picture's factor: the sines of a long filter's taps cost
// a tenth of a narrow band's spectrogram.
std::shared_ptr<const std::vector<float>> LowPass(int factor) {
  thread_local int lastFactor = 0;
  thread_local std::shared_ptr<const std::vector<float>> last;
  if (factor != lastFactor) {
    last = std::make_shared<const std::vector<float>>(MakeLowPass(factor));
    lastFactor = factor;
  }
  return last;
}

constexpr int64_t kFilterPiece = 16384;  // input samples filtered at a time

// The decimated samples [a, b) of source into out, a few at a time, so that their input
// stays in the cache; however long the filter, a piece holds several, so that the input
// they share is read once, and a short range is one piece.
void FilterRange(const SampleSource &source, const std::vector<float> &h, int factor, int64_t a, int64_t b, float *out) {
  const int taps = static_cast<int>(h.size());
  const int64_t input = (b - a - 1) * factor + taps;  // samples the whole range reads
  const int64_t perPiece = (std::max({kFilterPiece, 4 * int64_t{taps}, std::min(input, 2 * kFilterPiece)}) - taps) / factor + 1;
  // Kept from call to call where it is small, so that each column of a spectrogram does
  // not pay for the kernel's zeroing of fresh pages; every read fills what it uses.
  constexpr std::size_t kKept = std::size_t{1} << 18;  // floats
  thread_local std::vector<float> kept;
  std::vector<float> own;
  const auto most = static_cast<std::size_t>((std::min(perPiece, std::max<int64_t>(b - a, 1)) - 1) * factor + taps);
  std::vector<float> &in = most <= kKept ? kept : own;
  if (in.size() < most) in.resize(most);
  for (int64_t n; a < b; a += n, out += n) {
    n = std::min(perPiece, b - a);
    source.read(a * factor - taps / 2, static_cast<int>((n - 1) * factor + taps), in.data());
    Filter(h.data(), taps, in.data(), factor, n, out);
  }
}

} // namespace

SampleSource Decimated(const SampleSource &source, double from, double to, int factor, int margin,
                       std::shared_ptr<const DecimatedRun> *kept) {
  const std::shared_ptr<const std::vector<float>> filter = LowPass(factor);
  const std::vector<float> &h = *filter;
  const int taps = static_cast<int>(h.size());
  auto run = std::make_shared<DecimatedRun>();
  run->factor = factor;
  run->first = static_cast<int64_t>(std::floor(from * source.rate / factor)) - margin;
  const int64_t end = static_cast<int64_t>(std::ceil(to * source.rate / factor)) + margin;
  run->samples.resize(static_cast<std::size_t>(end - run->first));
  int64_t takenFrom = end, takenTo = end;  // what is taken over
  if (kept && *kept && (*kept)->factor == factor) {
    const DecimatedRun &old = **kept;
    takenFrom = std::clamp(old.first, run->first, end);
    takenTo = std::clamp(old.first + old.complete, takenFrom, end);
    if (takenTo > takenFrom)
      std::copy_n(old.samples.begin() + (takenFrom - old.first), takenTo - takenFrom, run->samples.begin() + (takenFrom - run->first));
  }
  FilterRange(source, h, factor, run->first, takenFrom, run->samples.data());
  FilterRange(source, h, factor, takenTo, end, run->samples.data() + (takenTo - run->first));
  // The last input of sample m is m factor + taps / 2: complete below this.
  const int64_t lastComplete = source.count - taps / 2 - 1;  // times factor, at most
  const int64_t completeEnd = (lastComplete >= 0 ? lastComplete / factor : -((factor - 1 - lastComplete) / factor)) + 1;
  run->complete = std::clamp(completeEnd, run->first, end) - run->first;
  if (kept) *kept = run;
  return {source.rate / factor, source.count / factor, [run](int64_t first, int n, float *out) {
            const auto size = static_cast<int64_t>(run->samples.size());
            const int64_t at = first - run->first;
            const int64_t lo = std::clamp<int64_t>(-at, 0, n), hi = std::clamp<int64_t>(size - at, lo, n);
            std::fill(out, out + lo, 0.0f);
            std::copy(run->samples.begin() + (at + lo), run->samples.begin() + (at + hi), out + lo);
            std::fill(out + hi, out + n, 0.0f);
          }};
}

SampleSource DecimatedOnDemand(const SampleSource &source, int factor) {
  auto h = LowPass(factor);
  return {source.rate / factor, source.count / factor, [source, h, factor](int64_t first, int n, float *out) {
            FilterRange(source, *h, factor, first, first + n, out);
          }};
}

} // namespace dsp
