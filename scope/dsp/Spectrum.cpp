#include "Spectrum.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <CacheLines.h>
#include <InstructionSets.h>

#include "Fft.h"
#include "Units.h"

namespace dsp {

namespace {

constexpr int kAutomaticLargest = 1 << 16;  // a size chosen for the span alone stays quick
constexpr int kBinsInBand = 512;            // a narrow band gets at least this many, where the span allows

int64_t PowerOfTwoAtMost(int64_t n) {
  int64_t p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

// Where the segments start: every hop from first, and one ending at end, so that every
// sample is read; or, when fewer are asked for, that many spread evenly.
std::vector<int64_t> SegmentStarts(int64_t first, int64_t end, int n, int hop, int averages) {
  const int64_t last = end - n;
  std::vector<int64_t> starts;
  for (int64_t at = first; at <= last; at += hop) starts.push_back(at);
  if (starts.back() != last) starts.push_back(last);
  if (averages > 0 && static_cast<int64_t>(starts.size()) > averages) {
    starts.resize(static_cast<std::size_t>(averages));
    for (int s = 0; s < averages; ++s)
      starts[static_cast<std::size_t>(s)] = averages > 1 ? first + (last - first) * s / (averages - 1) : first;
  }
  return starts;
}

// The transform of the size last used on this thread, kept: its tables cost more cosines
// than a few segments' transforms.
RealFftDouble &TransformOfSize(int n) {
  thread_local std::unique_ptr<RealFftDouble> fft;
  if (!fft || fft->Size() != n) fft = std::make_unique<RealFftDouble>(n);
  return *fft;
}

// The segments' samples in turn, each sample read once where segments overlap: a
// segment's are read with those of the segments after it that a buffer of a segment and
// 2 MB more (or of two segments, where they are larger) holds, and what the next segment
// shares with the last read is kept: moved to the buffer's start, which the longer buffer
// does less often.
class SegmentSamples {
public:
  SegmentSamples(const SampleReader &read, const std::vector<int64_t> &starts, int n)
      : read_(read), starts_(starts), n_(n), held_(n + std::max(n, kReadAhead)), buffer_(static_cast<std::size_t>(held_)) {}
  // Those of segment i; the segments are asked for in the order of their starts, which ascend.
  const double *Segment(std::size_t i) {
    const int64_t at = starts_[i];
    if (at + n_ > heldTo_) {
      const int64_t kept = std::max<int64_t>(0, heldTo_ - at);
      std::copy_n(buffer_.begin() + (heldTo_ - kept - heldFrom_), kept, buffer_.begin());
      heldFrom_ = at;
      heldTo_ = at + kept;
      std::size_t last = i;
      while (last + 1 < starts_.size() && starts_[last + 1] + n_ <= at + held_) ++last;
      const int64_t to = starts_[last] + n_;
      read_(heldTo_, static_cast<int>(to - heldTo_), buffer_.data() + kept);
      heldTo_ = to;
    }
    return buffer_.data() + (at - heldFrom_);
  }

private:
  const SampleReader &read_;
  const std::vector<int64_t> &starts_;
  static constexpr int kReadAhead = 1 << 18;  // samples: 2 MB
  int64_t n_, held_, heldFrom_ = 0, heldTo_ = 0;
  vectors::CacheLineVector<double> buffer_;
};

// A segment's samples less the offset, windowed; and the bins' powers of a few segments
// added to the mean and kept where they are the strongest yet: the mean and the strongest
// are read and written once for all of them. Up to four segments together, their bins
// 2 MB at most.
constexpr int kTogether = 4;
constexpr std::size_t kTogetherBins = std::size_t{1} << 17;
[[gnu::always_inline]] inline void SegmentLoop(const double *__restrict samples, const double *__restrict window, double dc, std::size_t n,
                                                double *__restrict in) {
  for (std::size_t j = 0; j < n; ++j) in[j] = (samples[j] - dc) * window[j];
}
// The powers of kCount segments' bins, each segment's stride after the last's.
template <int kCount>
[[gnu::always_inline]] inline void PowerLoop(const double *__restrict re, const double *__restrict im, double scale, std::size_t bins,
                                              std::size_t stride, double *__restrict mean, double *__restrict peak) {
  for (std::size_t k = 0; k < bins; ++k) {
    double sum = 0, strongest = peak[k];
    for (int s = 0; s < kCount; ++s) {
      const std::size_t at = static_cast<std::size_t>(s) * stride + k;
      const double p = (re[at] * re[at] + im[at] * im[at]) * scale;
      sum += p;
      strongest = std::max(strongest, p);
    }
    mean[k] += sum;
    peak[k] = strongest;
  }
}

struct SegmentWork {
  const double *samples, *window;
  double dc;
  std::size_t n;
  double *in;
  const double *re, *im;  // the bins of the segments taken together, each stride after the last
  std::size_t stride;     // the bins rounded up to a cache line's
  int transformed;        // how many of them there are
  double scale;
  double *mean, *peak;
};
// Before the transform (windowed), or after those taken together (power).
template <bool kWindowed> [[gnu::always_inline]] inline void SegmentStep(const SegmentWork &w) {
  if constexpr (kWindowed)
    SegmentLoop(w.samples, w.window, w.dc, w.n, w.in);
  else if (w.transformed == kTogether)
    PowerLoop<kTogether>(w.re, w.im, w.scale, w.n / 2 + 1, w.stride, w.mean, w.peak);
  else
    for (std::size_t at = 0; at < static_cast<std::size_t>(w.transformed) * w.stride; at += w.stride)
      PowerLoop<1>(w.re + at, w.im + at, w.scale, w.n / 2 + 1, w.stride, w.mean, w.peak);
}
template <bool kWindowed> void SegmentBaseline(const SegmentWork &w) { SegmentStep<kWindowed>(w); }
template <bool kWindowed> [[gnu::target("avx2,fma")]] void SegmentAvx2(const SegmentWork &w) { SegmentStep<kWindowed>(w); }
template <bool kWindowed>
[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw,fma,prefer-vector-width=512")]] void SegmentAvx512(const SegmentWork &w) {
  SegmentStep<kWindowed>(w);
}

} // namespace

int SpectrumSize(const SpectrumSettings &settings, int64_t samples, double rate) {
  if (samples < kSmallestSize || !(rate > 0)) return 0;
  if (settings.size > 0) return samples >= settings.size ? settings.size : 0;
  const int64_t most = std::min<int64_t>(PowerOfTwoAtMost(samples), kLargestSize);
  auto n = std::clamp<int64_t>(PowerOfTwoAtMost(samples / 4), kSmallestSize, kAutomaticLargest);
  const double band = (settings.bandHigh > 0 ? std::min(settings.bandHigh, rate / 2) : rate / 2) - settings.bandLow;
  while (n < most && band / (rate / static_cast<double>(n)) < kBinsInBand) n *= 2;
  return static_cast<int>(std::min(n, most));
}

PowerSpectrum MeasurePower(const SampleReader &read, int64_t first, int64_t end, double rate, double dc,
                           const SpectrumSettings &settings) {
  PowerSpectrum spectrum;
  const int n = SpectrumSize(settings, end - first, rate);
  if (n == 0) return spectrum;
  spectrum.settings = settings;
  spectrum.settings.size = n;
  spectrum.settings.bandLow = std::clamp(settings.bandLow, 0.0, rate / 2);
  spectrum.settings.bandHigh = settings.bandHigh > 0 ? std::clamp(settings.bandHigh, spectrum.settings.bandLow, rate / 2) : rate / 2;
  spectrum.rate = rate;
  spectrum.binHz = rate / n;
  spectrum.dc = dc;

  const std::vector<double> shape = WindowSamples(settings.window, n);
  const vectors::CacheLineVector<double> window(shape.begin(), shape.end());
  double sum = 0, squares = 0;
  for (const double w : window) {
    sum += w;
    squares += w * w;
  }
  spectrum.enbwBins = n * squares / (sum * sum);
  const std::vector<int64_t> starts = SegmentStarts(first, end, n, Hop(settings.window, n), settings.averages);
  spectrum.segments = static_cast<int64_t>(starts.size());
  spectrum.segmentsInSpan = static_cast<int64_t>(SegmentStarts(first, end, n, Hop(settings.window, n), 0).size());

  RealFftDouble &fft = TransformOfSize(n);
  const auto bins = static_cast<std::size_t>(n / 2 + 1);
  const int together = bins * kTogether <= kTogetherBins ? kTogether : 1;
  constexpr std::size_t kLine = vectors::kCacheLine / sizeof(double);
  const std::size_t stride = (bins + kLine - 1) / kLine * kLine;
  vectors::CacheLineVector<double> in(static_cast<std::size_t>(n)), re(static_cast<std::size_t>(together) * stride), im(re.size()), mean(bins),
      peak(bins);
  // Bins 0 and n/2 have no mirror image: half the scale of the others, given at the end.
  const double scale = 4 / (sum * sum);
  static const auto windowed = vectors::Choose(SegmentAvx512<true>, SegmentAvx2<true>, SegmentBaseline<true>);
  static const auto added = vectors::Choose(SegmentAvx512<false>, SegmentAvx2<false>, SegmentBaseline<false>);
  SegmentWork work{nullptr, window.data(), dc, in.size(), in.data(), re.data(), im.data(), stride, 0, scale, mean.data(), peak.data()};
  SegmentSamples samples(read, starts, n);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    work.samples = samples.Segment(i);
    windowed(work);
    const std::size_t at = static_cast<std::size_t>(work.transformed) * stride;
    fft.Transform(in.data(), re.data() + at, im.data() + at);
    if (++work.transformed == together || i + 1 == starts.size()) {
      added(work);
      work.transformed = 0;
    }
  }
  spectrum.mean.assign(mean.begin(), mean.end());
  spectrum.peak.assign(peak.begin(), peak.end());
  for (const std::size_t edge : {std::size_t{0}, bins - 1}) {
    spectrum.mean[edge] /= 2;
    spectrum.peak[edge] /= 2;
  }
  for (double &p : spectrum.mean) p /= static_cast<double>(starts.size());
  spectrum.mean[0] += 2 * dc * dc;
  spectrum.peak[0] += 2 * dc * dc;
  return spectrum;
}

double NextPeak(const PowerSpectrum &spectrum, double fromHz, int direction) {
  const std::vector<double> &p = spectrum.mean;
  if (p.empty()) return NAN;
  const int last = static_cast<int>(p.size()) - 1;
  // From bin k, the spectrum falls to a quarter of it (6 dB) before it rises above it.
  const auto falls = [&](int k, int step) {
    for (int j = k + step; j >= 0 && j <= last; j += step) {
      if (p[static_cast<std::size_t>(j)] > p[static_cast<std::size_t>(k)]) return false;
      if (p[static_cast<std::size_t>(j)] <= p[static_cast<std::size_t>(k)] / 4) return true;
    }
    return true;  // to the edge: nothing higher that way
  };
  const auto from = static_cast<int>(std::lround(fromHz / spectrum.binHz));
  for (int k = std::clamp(from, -1, last + 1) + direction; k >= 0 && k <= last; k += direction)
    if (p[static_cast<std::size_t>(k)] > 0 && falls(k, -1) && falls(k, +1)) return k * spectrum.binHz;
  return NAN;
}

double OccupiedBand(const PowerSpectrum &spectrum) {
  double total = 0;
  for (std::size_t k = 1; k < spectrum.mean.size(); ++k) total += spectrum.mean[k];
  if (!(total > 0)) return 0;
  double sum = 0;
  for (std::size_t k = 1; k < spectrum.mean.size(); ++k)
    if ((sum += spectrum.mean[k]) >= 0.999 * total) return std::min(RoundStepUp(static_cast<double>(k + 1) * spectrum.binHz), spectrum.rate / 2);
  return spectrum.rate / 2;
}

} // namespace dsp
