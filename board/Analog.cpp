#include "Analog.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace board {

namespace {

constexpr int kCodes = 65536;
constexpr double kHalfCodes = 32768;
constexpr std::size_t kBlock = 65536;  // output samples written at a time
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
    const double u = (c - kHalfCodes) / kHalfCodes;
    double lsb = c - kHalfCodes + s.offsetLsb;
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
  const int m = settings.oversample;
  // taps_[a][p]: the weight of the value a codes older than the newest, in output phase
  // p of the code kReach before the newest. Each phase sums to 1: a constant stays one.
  taps_.assign(static_cast<std::size_t>(2 * kReach * m), 0.0);
  const double centre = settings.hold ? 0.5 : 0.0;
  for (int p = 0; p < m; ++p) {
    double sum = 0;
    for (int a = 0; a < 2 * kReach; ++a) {
      const double t = a - kReach + static_cast<double>(p) / m;  // from the value's own instant
      const double tap = (settings.hold ? HeldPulse(t, m) : Sinc(t)) * Kaiser(t - centre, kReach);
      taps_[static_cast<std::size_t>(a * m + p)] = tap;
      sum += tap;
    }
    for (int a = 0; a < 2 * kReach; ++a) taps_[static_cast<std::size_t>(a * m + p)] /= sum;
  }
  history_.assign(4 * kReach, 0.0);
  uint64_t seed = settings.seed;
  for (uint64_t &word : random_) word = SplitMix(seed);
  SetRange(0);
}

void AnalogOutput::SetRange(int code) {
  range_ = std::clamp(code, 0, 3);
  const auto &[low, high] = settings_.ranges[static_cast<std::size_t>(range_)];
  const double outputRate = rate_ * settings_.oversample;
  noise_ = settings_.noiseNvPerRootHz * 1e-9 * std::sqrt(outputRate / 2) / ((high - low) / 2);
}

void AnalogOutput::Start(double rateHz) {
  rate_ = rateHz;
  taken_ = 0;
  SetRange(range_);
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
  for (int k = 1; k <= n; ++k) poles_.push_back(std::polar(wc, std::numbers::pi * (2 * k + n - 1) / (2 * n)));
  std::complex<double> dcGain = 0, h0 = 0;
  for (int k = 0; k < n; ++k) {
    std::complex<double> r = 1;
    for (int j = 0; j < n; ++j) r *= j == k ? -poles_[static_cast<std::size_t>(j)] : -poles_[static_cast<std::size_t>(j)] / (poles_[static_cast<std::size_t>(k)] - poles_[static_cast<std::size_t>(j)]);
    residues_.push_back(r * ts);
    h0 += r;
    dcGain += r * ts / (1.0 - std::exp(poles_[static_cast<std::size_t>(k)] * ts));
  }
  for (auto &p : poles_) p = std::exp(p * ts);  // from here on, each pole's factor per sample
  filterDirect_ = ts * h0.real() / 2;
  filterGain_ = 1 / (dcGain.real() - filterDirect_);
  states_.assign(static_cast<std::size_t>(n), 0.0);
}

double AnalogOutput::Gaussian() {
  // The sum of four uniforms (Irwin-Hall), scaled to unit variance: white, near enough
  // Gaussian, and cheap at the top rate times the oversampling.
  double sum = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t *s = random_;
    const uint64_t result = s[0] + s[3];
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = (s[3] << 45) | (s[3] >> 19);
    sum += static_cast<double>(result >> 11) * 0x1p-53;
  }
  return (sum - 2) * std::sqrt(3.0);
}

void AnalogOutput::Take(uint16_t code) {
  const double value = curve_[code];
  const std::size_t span = 2 * kReach;
  if (taken_ == 0) {
    // Before its first code the output was at it, as if held.
    std::fill(history_.begin(), history_.end(), value);
    at_ = 0;
  }
  at_ = (at_ + 1) % span;
  history_[at_] = history_[at_ + span] = value;
  lastCode_ = code;
  const int64_t n = taken_++ - kReach;  // the code whose output phases are known now
  if (n < 0) return;
  // Oldest first: the value a codes before the newest is at [at_ + span - a].
  const double *window = history_.data() + at_ + 1;
  const int m = settings_.oversample;
  const std::size_t first = block_.size();
  block_.resize(first + static_cast<std::size_t>(m), 0.0);
  double *out = block_.data() + first;
  for (std::size_t a = 0; a < span; ++a) {
    const double v = window[span - 1 - a];
    const double *tap = taps_.data() + a * static_cast<std::size_t>(m);
    for (int p = 0; p < m; ++p) out[p] += tap[p] * v;  // vectorised
  }
  if (settings_.jitterPs > 0) {
    // The step into code n comes late by the clock's error: what it would have added in
    // that time is missing, an impulse of the step times the delay at the step's instant.
    const double step = window[span - 1 - kReach] - window[span - 2 - kReach];
    out[0] -= step * Gaussian() * settings_.jitterPs * 1e-12 * rate_ * m;
  }
  if (block_.size() >= kBlock) Emit(block_.data(), block_.size());
}

void AnalogOutput::Emit(double *samples, std::size_t count) {
  if (!states_.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      double y = -filterDirect_ * samples[i];
      for (std::size_t k = 0; k < states_.size(); ++k) {
        states_[k] = poles_[k] * states_[k] + residues_[k] * samples[i];
        y += states_[k].real();
      }
      samples[i] = y * filterGain_;
    }
  }
  if (noise_ > 0)
    for (std::size_t i = 0; i < count; ++i) samples[i] += noise_ * Gaussian();
  floats_.resize(count);
  std::transform(samples, samples + count, floats_.begin(), [](double v) { return static_cast<float>(v); });
  capture_.WriteFloats(rate_ * settings_.oversample, floats_.data(), count);
  block_.clear();
}

template <typename Code> void AnalogOutput::Feed(double rateHz, uint64_t count, Code code) {
  if (!capture_.Enabled() || count == 0) return;
  if (rateHz != rate_) {
    Flush();
    Start(rateHz);
  }
  for (uint64_t i = 0; i < count; ++i) Take(code(i));
  if (!block_.empty()) Emit(block_.data(), block_.size());
}

void AnalogOutput::Write(double rateHz, const uint16_t *codes, uint64_t count) {
  Feed(rateHz, count, [codes](uint64_t i) { return codes[i]; });
}

void AnalogOutput::Hold(double rateHz, uint16_t code, uint64_t count) {
  Feed(rateHz, count, [code](uint64_t) { return code; });
}

void AnalogOutput::Flush() {
  if (!capture_.Enabled() || rate_ == 0 || taken_ == 0) return;
  for (int i = 0; i < kReach; ++i) Take(lastCode_);
  if (!block_.empty()) Emit(block_.data(), block_.size());
  rate_ = 0;
}

} // namespace board
