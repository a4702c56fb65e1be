#include "Measure.h"

#include <CaptureFormat.h>
#include <algorithm>
#include <cmath>
#include <memory>

#include "Fft.h"

namespace scope {

namespace {

constexpr double kFullScale = 32768;  // the amplitude of a full-scale sine, in samples
constexpr int kLobe = 3;              // bins either side of a tone that hold its power (Hann)
constexpr int kDcBins = 3;            // bins next to 0 Hz: the offset, not a tone

double Db(double power) { return power > 0 ? 10 * std::log10(power) : -INFINITY; }

// 1, 2 or 5 times a power of ten, at least hz.
double RoundUp(double hz) {
  if (!(hz > 0)) return 0;
  const double power = std::pow(10, std::floor(std::log10(hz)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= hz * (1 - 1e-12)) return m * power;
  return 10 * power;
}

} // namespace

Levels MeasureLevels(const Trace &trace, int64_t first, int64_t end) {
  first = std::clamp<int64_t>(first, 0, trace.Samples());
  end = std::clamp<int64_t>(end, first, trace.Samples());
  Levels levels;
  levels.samples = end - first;
  if (levels.samples == 0) return levels;
  const int64_t firstBlock = (first + Pyramid::kBlock - 1) / Pyramid::kBlock, endBlock = end / Pyramid::kBlock;
  Range r;
  auto edge = [&](int64_t from, int64_t to) {
    const std::vector<uint16_t> codes = trace.Codes(from, to - from);
    r.Merge(RangeOf(codes.data(), codes.size()));
  };
  if (firstBlock < endBlock) {
    r = trace.MinMax().OfBlocks(firstBlock, endBlock);
    edge(first, firstBlock * Pyramid::kBlock);
    edge(endBlock * Pyramid::kBlock, end);
  } else {
    edge(first, end);
  }
  const auto n = static_cast<double>(levels.samples);
  levels.lowest = r.low;
  levels.highest = r.high;
  levels.mean = r.sum / n + capture::kZeroSampleCode;
  levels.rms = std::sqrt(r.squares / n);
  levels.rmsDbfs = 20 * std::log10(levels.rms * std::sqrt(2.0) / kFullScale);
  return levels;
}

Spectrum MeasureSpectrum(const Trace &trace, int64_t first, int64_t end, int segment, int maxSegments) {
  first = std::clamp<int64_t>(first, 0, trace.Samples());
  end = std::clamp<int64_t>(end, first, trace.Samples());
  Spectrum spectrum;
  int n = 16;
  while (n * 2 <= segment && n * 2 <= end - first) n *= 2;
  if (end - first < n || trace.Rate() <= 0) return spectrum;
  const int64_t hop = n / 2, available = (end - first - n) / hop + 1;
  const int64_t segments = std::min<int64_t>(available, maxSegments);

  std::vector<float> window(static_cast<std::size_t>(n)), in(window.size());
  double sumWindow = 0, sumSquares = 0;
  for (int i = 0; i < n; ++i) {
    window[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    sumWindow += window[static_cast<std::size_t>(i)];
    sumSquares += window[static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)];
  }
  RealFft fft(n);
  std::vector<float> re(static_cast<std::size_t>(n / 2 + 1)), im(re.size());
  std::vector<double> power(re.size());
  for (int64_t s = 0; s < segments; ++s) {
    // Spread evenly over the stretch when there are more than maxSegments.
    const int64_t at = first + (segments > 1 ? s * (available - 1) / (segments - 1) : 0) * hop;
    const std::vector<uint16_t> codes = trace.Codes(at, n);
    for (std::size_t i = 0; i < codes.size(); ++i) in[i] = static_cast<float>(capture::SampleOfCode(codes[i])) * window[i];
    fft.Transform(in.data(), re.data(), im.data());
    for (std::size_t k = 0; k < re.size(); ++k) power[k] += double{re[k]} * re[k] + double{im[k]} * im[k];
  }
  for (double &p : power) p /= static_cast<double>(segments);

  spectrum.binHz = static_cast<double>(trace.Rate()) / n;
  // A bin reads a sine on it at its amplitude; a tone's lobe, summed, reads its power
  // wherever it falls between bins.
  const double binScale = 4 / (sumWindow * sumWindow * kFullScale * kFullScale);
  const double lobeScale = 4 / (n * sumSquares * kFullScale * kFullScale);
  spectrum.dbfs.resize(power.size());
  for (std::size_t k = 0; k < power.size(); ++k) spectrum.dbfs[k] = Db(power[k] * binScale);

  const auto bins = static_cast<int>(power.size());
  auto strongest = [&](int exceptFrom, int exceptTo) {
    int best = -1;
    for (int k = kDcBins; k < bins; ++k)
      if ((k < exceptFrom || k > exceptTo) && (best < 0 || power[static_cast<std::size_t>(k)] > power[static_cast<std::size_t>(best)])) best = k;
    return best;
  };
  auto lobe = [&](int centre, double &hz) {
    double sum = 0, moment = 0;
    for (int k = std::max(0, centre - kLobe); k <= std::min(bins - 1, centre + kLobe); ++k) {
      sum += power[static_cast<std::size_t>(k)];
      moment += k * power[static_cast<std::size_t>(k)];
    }
    hz = sum > 0 ? moment / sum * spectrum.binHz : 0;
    return sum;
  };
  const int peak = strongest(-1, -1);
  if (peak < 0) return spectrum;
  const double peakPower = lobe(peak, spectrum.peakHz);
  spectrum.peakDbfs = Db(peakPower * lobeScale);
  // The peak's skirt (the window's leakage) falls on either side until it meets the
  // floor or another tone; the strongest tone outside it is the worst spur.
  auto skirtEnd = [&](int step) {
    int k = peak;
    while (k + step >= kDcBins && k + step < bins &&
           power[static_cast<std::size_t>(k + step)] <= power[static_cast<std::size_t>(k)] * 1.1)
      k += step;
    return k;
  };
  if (const int spur = strongest(std::min(peak - kLobe, skirtEnd(-1)), std::max(peak + kLobe, skirtEnd(+1))); spur >= 0) {
    double spurHz = 0;
    spectrum.sfdrDb = spectrum.peakDbfs - Db(lobe(spur, spurHz) * lobeScale);
  }
  std::vector<double> sorted(spectrum.dbfs.begin() + kDcBins, spectrum.dbfs.end());
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  spectrum.floorDbfs = sorted[sorted.size() / 2];

  double total = 0;
  for (int k = kDcBins; k < bins; ++k) total += power[static_cast<std::size_t>(k)];
  double so = 0;
  for (int k = kDcBins; k < bins; ++k)
    if ((so += power[static_cast<std::size_t>(k)]) >= 0.999 * total) {
      spectrum.bandHz = std::min(RoundUp((k + 1) * spectrum.binHz), trace.Rate() / 2.0);
      break;
    }
  return spectrum;
}

} // namespace scope
