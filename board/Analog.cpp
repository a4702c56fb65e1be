#include "Analog.h"

#include <InstructionSets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <numbers>

namespace board {

namespace {

constexpr int kCodes = 65536;
constexpr double kHalfCodes = 32768;
constexpr std::size_t kBatch = 4096;  // codes output at a time
constexpr double kKaiserBeta = 11;     // the kernels' window: its side lobes below -110 dB

double Sinc(double x) { return x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

// The output of one code held for a sample period (times in periods), band-limited to
// half of oversample times the rate: the period's integral of that band's impulse.
double HeldPulse(double t, int oversample) {
  constexpr int kSteps = 256;  // Simpson's rule: 32 points to each half-wave of the impulse
  double sum = 0;
  for (int i = 0; i <= kSteps; ++i) {
    const double x = static_cast<double>(i) / kSteps;
    const double weight = i == 0 || i == kSteps ? 1 : i % 2 ? 4 : 2;
    sum += weight * oversample * Sinc(oversample * (t - x));
  }
  return sum / (3.0 * kSteps);
}

double Kaiser(double x, double halfWidth) {
  const double r = x / halfWidth;
  return r * r >= 1 ? 0 : std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(1 - r * r)) / std::cyl_bessel_i(0.0, kKaiserBeta);
}

// The same, read from a table at a 1/1024 period's steps, linearly between them: the
// settled pulse takes it at a thousand points a tap.
double KaiserOfReach(double x) {
  constexpr int kPerPeriod = 1024;
  static const std::vector<double> table = [] {
    std::vector<double> t(AnalogOutput::kReach * kPerPeriod + 2);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = Kaiser(static_cast<double>(i) / kPerPeriod, AnalogOutput::kReach);
    return t;
  }();
  const double at = std::abs(x) * kPerPeriod;
  const auto i = static_cast<std::size_t>(at);
  if (i + 1 >= table.size()) return 0;
  return table[i] + (table[i + 1] - table[i]) * (at - static_cast<double>(i));
}

// The same of a held code that settles to its value as a first-order system does, with
// the time constant tau (in periods): 1 - e^(-x/tau) while it is held, and what is left of
// it, (1 - e^(-1/tau)) e^(-(x-1)/tau), after; their sum over the held codes of a step is
// the step's settling, 1 - e^(-x/tau). The band's impulse is windowed here, not the
// pulse, so that the window tapers its ringing and not the settling's tail.
double SettledPulse(double t, int oversample, double tau) {
  constexpr int kStepsAPeriod = 256;
  const auto simpson = [&](double from, double to, int steps, auto held) {
    double sum = 0;
    for (int i = 0; i <= steps; ++i) {
      const double x = from + (to - from) * i / steps;
      const double weight = i == 0 || i == steps ? 1 : i % 2 ? 4 : 2;
      sum += weight * held(x) * oversample * Sinc(oversample * (t - x)) * KaiserOfReach(t - x);
    }
    return sum * (to - from) / (3.0 * steps);
  };
  // e^-20: nothing a 16-bit code shows; and no further than the kernel reaches.
  const double tail = std::min(20 * tau, static_cast<double>(AnalogOutput::kReach));
  const double left = 1 - std::exp(-1 / tau);
  return simpson(0, 1, kStepsAPeriod, [&](double x) { return 1 - std::exp(-x / tau); }) +
         simpson(1, 1 + tail, 2 * static_cast<int>(std::ceil(tail * kStepsAPeriod / 2)), [&](double x) { return left * std::exp(-(x - 1) / tau); });
}

// One phase of a batch: out[q] = sum over a of taps[a] values[q + a], for count codes,
// kLanes at a time so that their sums stay in vector registers while the taps go by.
// values holds kLanes - 1 more than the span past the last code's.
constexpr std::size_t kSpan = std::size_t{2} * AnalogOutput::kReach;
constexpr std::size_t kLanes = 8;

using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));  // as many registers as the build has

[[gnu::always_inline]] inline void ConvolveLoop(const double *taps, const double *values, std::size_t count, double *out) {
  for (std::size_t q = 0; q < count; q += kLanes) {
    Lanes sum = {};
    for (std::size_t a = 0; a < kSpan; ++a) {
      Lanes v;
      std::memcpy(&v, values + q + a, sizeof v);
      sum += taps[a] * v;
    }
    std::memcpy(out + q, &sum, sizeof sum);
  }
}

void ConvolveBaseline(const double *t, const double *v, std::size_t n, double *out) { ConvolveLoop(t, v, n, out); }
[[gnu::target("avx2,fma")]] void ConvolveAvx2(const double *t, const double *v, std::size_t n, double *out) { ConvolveLoop(t, v, n, out); }
[[gnu::target("avx512f,avx512dq,avx512vl,fma,prefer-vector-width=512")]] void ConvolveAvx512(const double *t, const double *v, std::size_t n, double *out) {
  ConvolveLoop(t, v, n, out);
}

void Convolve(const double *taps, const double *values, std::size_t count, double *out) {
  static const auto chosen = vectors::Choose(ConvolveAvx512, ConvolveAvx2, ConvolveBaseline);
  chosen(taps, values, count, out);
}

// The filter's poles in parallel, N states held in registers through the batch: each
// pole of the upper half-plane stands for its conjugate too (weight 2), a real one for
// itself (weight 1).
template <std::size_t N>
void FilterWith(const std::complex<double> *poles, const std::complex<double> *residues, std::complex<double> *states, double direct, double gain,
                double *samples, std::size_t count) {
  double re[N], im[N], a[N], b[N], c[N], d[N], weight[N];
  for (std::size_t k = 0; k < N; ++k) {
    re[k] = states[k].real(), im[k] = states[k].imag();
    a[k] = poles[k].real(), b[k] = poles[k].imag(), c[k] = residues[k].real(), d[k] = residues[k].imag();
    weight[k] = b[k] == 0 ? 1 : 2;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double x = samples[i];
    double y = -direct * x;
    for (std::size_t k = 0; k < N; ++k) {
      const double u = a[k] * re[k] - b[k] * im[k] + c[k] * x, v = a[k] * im[k] + b[k] * re[k] + d[k] * x;
      re[k] = u;
      im[k] = v;
      y += weight[k] * u;
    }
    samples[i] = y * gain;
  }
  for (std::size_t k = 0; k < N; ++k) states[k] = {re[k], im[k]};
}

uint64_t SplitMix(uint64_t &x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

} // namespace

std::vector<double> TransferCurve(const AnalogSettings &s) {
  std::mt19937_64 random(s.seed);
  std::normal_distribution<double> dnl(0, s.dnlLsb > 0 ? s.dnlLsb : 1);
  const double sPeak = 3 * std::sqrt(3.0) / 2;  // u - u^3 peaks at 1/sqrt(3) with 2/(3 sqrt(3))
  const double step = std::ldexp(1.0, 16 - s.bits);
  std::vector<double> curve(kCodes);
  for (int c = 0; c < kCodes; ++c) {
    const double u = (c - capture::kZeroSampleCode) / kHalfCodes;
    double lsb = c - capture::kZeroSampleCode + s.offsetLsb;
    if (s.inl == AnalogSettings::Inl::kBow) lsb += s.inlLsb * (1 - u * u);
    if (s.inl == AnalogSettings::Inl::kS) lsb += s.inlLsb * sPeak * (u - u * u * u);
    if (s.dnlLsb > 0) lsb += dnl(random);
    lsb *= 1 + s.gainPercent / 100;
    if (s.bits < 16) lsb = std::nearbyint(lsb / step) * step;
    curve[static_cast<std::size_t>(c)] = lsb / kHalfCodes;
  }
  return curve;
}

AnalogOutput::AnalogOutput(std::string path, const AnalogSettings &settings)
    : settings_(settings), capture_(std::move(path), Capture::Floats{"QUORVEL_ANALOG_CAPTURE"}) {
  if (!capture_.Enabled()) return;
  curve_ = TransferCurve(settings);
  MakeTaps(0);
  uint64_t seed = settings.seed;
  for (uint64_t &word : random_) word = SplitMix(seed);
  SetRange(0);
}

void AnalogOutput::MakeTaps(double tauPeriods) {
  const int m = settings_.oversample;
  // taps_[p][a]: the weight, in output phase p of a code, of the value a codes after
  // the earliest that reaches it (kReach - 1 codes before it). Each phase sums to 1: a
  // constant stays one.
  taps_.assign(kSpan * static_cast<std::size_t>(m), 0.0);
  const double centre = settings_.hold ? 0.5 : 0.0;
  for (int p = 0; p < m; ++p) {
    double *phase = taps_.data() + static_cast<std::size_t>(p) * kSpan;
    for (std::size_t a = 0; a < kSpan; ++a) {
      const double t = kReach - 1 - static_cast<double>(a) + static_cast<double>(p) / m;  // from that value's own instant
      phase[a] = tauPeriods > 0 && settings_.hold ? SettledPulse(t, m, tauPeriods) : (settings_.hold ? HeldPulse(t, m) : Sinc(t)) * Kaiser(t - centre, kReach);
    }
    const double sum = std::accumulate(phase, phase + kSpan, 0.0);
    std::transform(phase, phase + kSpan, phase, [sum](double tap) { return tap / sum; });
  }
}

void AnalogOutput::SetRange(int code) {
  range_ = std::clamp(code, 0, 3);
  const auto &[low, high] = settings_.ranges[static_cast<std::size_t>(range_)];
  // Each file says the volts its full scale stands for (the range when it was made).
  capture_.SetNote(capture::RangeNote(low, high));
  const double outputRate = rate_ * settings_.oversample;
  noise_ = settings_.noiseNvPerRootHz * 1e-9 * std::sqrt(outputRate / 2) / ((high - low) / 2);
}

void AnalogOutput::Start(double rateHz) {
  rate_ = rateHz;
  started_ = false;
  values_.clear();
  SetRange(range_);
  if (settings_.settleSeconds > 0) MakeTaps(settings_.settleSeconds * rateHz);  // the settling in periods of this rate
  const double ts = 1 / (rateHz * settings_.oversample);
  poles_.clear();
  residues_.clear();
  states_.clear();
  filterGain_ = 1;
  filterDirect_ = 0;
  const int n = settings_.filterOrder;
  if (n == 0) return;
  // Butterworth's poles, and the residues of H(s) = prod(-p) / prod(s - p); each pole a
  // recursion at the output rate (impulse invariance, with h(0)'s half taken off), its
  // gain set to 1 at 0 Hz.
  const double wc = 2 * std::numbers::pi * settings_.filterHz;
  std::vector<std::complex<double>> all;
  for (int k = 1; k <= n; ++k) all.push_back(std::polar(wc, std::numbers::pi * (2 * k + n - 1) / (2 * n)));
  std::complex<double> dcGain = 0, h0 = 0;
  for (const std::complex<double> &pole : all) {
    std::complex<double> r = 1;
    for (const std::complex<double> &other : all) r *= &other == &pole ? -other : -other / (pole - other);
    h0 += r;
    dcGain += r * ts / (1.0 - std::exp(pole * ts));
    // Kept: the poles of the upper half-plane and the real one, as factors per sample.
    if (pole.imag() < -1e-9 * wc) continue;
    poles_.emplace_back(std::exp(pole.real() * ts) * std::cos(pole.imag() * ts), pole.imag() > 1e-9 * wc ? std::exp(pole.real() * ts) * std::sin(pole.imag() * ts) : 0.0);
    residues_.push_back(r * ts);
  }
  filterDirect_ = ts * h0.real() / 2;
  filterGain_ = 1 / (dcGain.real() - filterDirect_);
  states_.assign(poles_.size(), 0.0);
}

double AnalogOutput::Gaussian() {
  // xoshiro256+'s one draw as four 16-bit uniforms, summed (Irwin-Hall) and scaled to
  // unit variance: white, near enough Gaussian, and cheap at the top rate times the
  // oversampling.
  uint64_t *s = random_;
  const uint64_t draw = s[0] + s[3];
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = (s[3] << 45) | (s[3] >> 19);
  const double sum = static_cast<double>((draw & 0xFFFF) + (draw >> 16 & 0xFFFF) + (draw >> 32 & 0xFFFF) + (draw >> 48)) + 2.0;
  return (sum / 65536 - 2) * std::sqrt(3.0);
}

void AnalogOutput::Process() {
  if (values_.size() < kSpan) return;
  const std::size_t count = values_.size() - kSpan + 1;  // codes whose reach is all here
  const auto m = static_cast<std::size_t>(settings_.oversample);
  block_.assign(count * m, 0.0);
  // A phase at a time.
  values_.resize(values_.size() + kLanes, 0.0);  // the last lanes read past the codes
  phase_.resize(count + kLanes);
  for (std::size_t p = 0; p < m; ++p) {
    Convolve(taps_.data() + p * kSpan, values_.data(), count, phase_.data());
    for (std::size_t q = 0; q < count; ++q) block_[q * m + p] = phase_[q];
  }
  values_.resize(values_.size() - kLanes);
  if (settings_.jitterPs > 0) {
    // The step into each code comes late by the clock's error: what it would have added
    // in that time is missing, an impulse of the step times the delay at its instant.
    const double scale = settings_.jitterPs * 1e-12 * rate_ * static_cast<double>(m);
    for (std::size_t q = 0; q < count; ++q) {
      const double step = values_[q + kReach - 1] - values_[q + kReach - 2];
      block_[q * m] -= step * Gaussian() * scale;
    }
  }
  if (settings_.glitchNvs > 0) {
    // At each code's instant, which phase 0 samples: a band-limited impulse there is
    // that one sample, of its area times the samples a second.
    const auto &[low, high] = settings_.ranges[static_cast<std::size_t>(range_)];
    const double scale = 1e-9 / ((high - low) / 2) * rate_ * static_cast<double>(m);
    for (std::size_t q = 0; q < count; ++q) block_[q * m] += glitches_[q + kReach - 1] * scale;
    glitches_.erase(glitches_.begin(), glitches_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(count));
  Filter(block_.data(), block_.size());
  if (noise_ > 0)
    for (double &sample : block_) sample += noise_ * Gaussian();
  floats_.resize(block_.size());
  std::transform(block_.begin(), block_.end(), floats_.begin(), [](double v) { return static_cast<float>(v); });
  capture_.WriteFloats(rate_ * settings_.oversample, floats_.data(), floats_.size());
}

void AnalogOutput::Filter(double *samples, std::size_t count) {
  const auto with = [&](auto filter) { filter(poles_.data(), residues_.data(), states_.data(), filterDirect_, filterGain_, samples, count); };
  switch (poles_.size()) {  // an order of 1 to 8 keeps 1 to 4 poles
  case 1: return with(FilterWith<1>);
  case 2: return with(FilterWith<2>);
  case 3: return with(FilterWith<3>);
  case 4: return with(FilterWith<4>);
  default: return;
  }
}

template <typename Code> void AnalogOutput::Feed(double rateHz, uint64_t count, Code code) {
  if (!capture_.Enabled() || count == 0) return;
  if (rateHz != rate_) {
    Flush();
    Start(rateHz);
  }
  if (!started_) {
    // Before its first code the output was at it, as if held.
    values_.assign(kReach - 1, curve_[code(0)]);
    glitches_.assign(settings_.glitchNvs > 0 ? kReach - 1 : 0, 0.0);
    previousCode_ = code(0);
    started_ = true;
  }
  for (uint64_t i = 0; i < count; ++i) {
    values_.push_back(curve_[code(i)]);
    if (settings_.glitchNvs > 0) {
      // All 16 bits change at the major carry, 0x7FFF to 0x8000: the whole glitch there.
      glitches_.push_back(settings_.glitchNvs * std::popcount(static_cast<unsigned>(previousCode_ ^ code(i))) / 16);
      previousCode_ = code(i);
    }
    if (values_.size() >= kBatch) Process();
  }
  lastCode_ = code(count - 1);
  Process();
}

void AnalogOutput::Write(double rateHz, const uint16_t *codes, uint64_t count) {
  Feed(rateHz, count, [codes](uint64_t i) { return codes[i]; });
}

void AnalogOutput::Hold(double rateHz, uint16_t code, uint64_t count) {
  Feed(rateHz, count, [code](uint64_t) { return code; });
}

void AnalogOutput::Skip(double rateHz, uint64_t count) {
  if (!capture_.Enabled()) return;
  Flush();
  const auto m = static_cast<uint64_t>(settings_.oversample);
  for (uint64_t done = 0; done < count;) {
    const uint64_t n = std::min<uint64_t>(kBatch, count - done);
    floats_.assign(n * m, std::numeric_limits<float>::quiet_NaN());
    capture_.WriteFloats(rateHz * settings_.oversample, floats_.data(), floats_.size());
    done += n;
  }
}

void AnalogOutput::Flush() {
  if (!capture_.Enabled() || rate_ == 0 || !started_) return;
  values_.insert(values_.end(), kReach, curve_[lastCode_]);
  if (settings_.glitchNvs > 0) glitches_.insert(glitches_.end(), kReach, 0.0);
  Process();
  rate_ = 0;
}

} // namespace board
