#include "Generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace play {

namespace {

constexpr int64_t kLongestRecord = int64_t{1} << 31;
constexpr long double kTwoPi = 2 * std::numbers::pi_v<long double>;
constexpr int kPinkRows = 16;  // octaves of pink noise, each a row of held values

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

bool IsPrime(int64_t n) {
  if (n < 2) return false;
  for (int64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

int64_t PowerOfTwoNear(double samples) {
  int64_t p = 1;
  while (static_cast<double>(p) * 1.5 < samples) p *= 2;  // rounded: from 3/4 of the way up, the next
  return p;
}

// A uniform number in [-0.5, 0.5) from a counter: the same for sample n whichever piece
// or pass reads it (SplitMix64).
long double Uniform(uint64_t seed, uint64_t n) {
  uint64_t z = seed + (n + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<long double>(z >> 11) * 0x1p-53L - 0.5L;
}

// A standard normal number from a counter (Box-Muller).
long double Gaussian(uint64_t seed, uint64_t n) {
  const long double u = Uniform(seed, 2 * n) + 0.5L, v = Uniform(seed, 2 * n + 1) + 0.5L;
  return std::sqrt(-2 * std::log(1 - u)) * std::cos(kTwoPi * v);
}

long double Amplitude(double levelDbfs) { return 32768.0L * std::pow(10.0L, static_cast<long double>(levelDbfs) / 20); }

// The sweep's phase in turns at time t of a sweep of seconds: linear, f0 + (f1 - f0) t / T;
// exponential, f0 (f1 / f0)^(t / T); each the integral of its frequency.
long double SweepTurns(const Signal &s, long double t, long double seconds) {
  if (!s.logSweep) return s.hz * t + (s.hz2 - s.hz) * t * t / (2 * seconds);
  const long double k = std::log(static_cast<long double>(s.hz2) / s.hz);
  return s.hz * seconds / k * std::expm1(k * t / seconds);
}

// Sample n of the signal, in codes from the middle (code 32768), before dither and rounding.
long double Value(const Signal &s, const SignalPlan &plan, double rate, int64_t n, uint64_t seed) {
  const long double t = static_cast<long double>(n) / rate;
  const long double a = Amplitude(s.levelDbfs);
  switch (s.kind) {
  case Signal::Kind::kSine: {
    // The phase's whole turns dropped exactly where the record is coherent. (A record is at
    // most 2^31 samples, so that cycles times n within it fits 64 bits.)
    const long double turns = plan.cycles > 0 ? static_cast<long double>(plan.cycles * (n % plan.samples) % plan.samples) / plan.samples
                                              : std::fmod(static_cast<long double>(plan.hz) * t, 1.0L);
    return a * std::sin(kTwoPi * turns);
  }
  case Signal::Kind::kTwoTone: {
    const long double first = a * s.ratio / (1 + s.ratio), second = a / (1 + s.ratio);
    return first * std::sin(kTwoPi * std::fmod(s.hz * t, 1.0L)) + second * std::sin(kTwoPi * std::fmod(s.hz2 * t, 1.0L));
  }
  case Signal::Kind::kSweep:
    return a * std::sin(kTwoPi * std::fmod(SweepTurns(s, t, static_cast<long double>(plan.samples) / rate), 1.0L));
  case Signal::Kind::kSquare:
    return std::fmod(s.hz * t, 1.0L) < 0.5L ? a : -a;
  case Signal::Kind::kDc:
    return s.dcCode - 32768;
  case Signal::Kind::kNoise:
    break;
  }
  // Noise at an rms of the level's sine's (its amplitude over the square root of 2).
  const long double rms = a / std::sqrt(2.0L);
  if (!s.pink) return rms * Gaussian(seed, static_cast<uint64_t>(n));
  // Pink: rows of values held for 2, 4, ... samples (staggered), and a white one; the
  // rows' sum has equal power in every octave, and its rms is that of the rows together.
  long double sum = Gaussian(seed, static_cast<uint64_t>(n));
  for (int row = 1; row <= kPinkRows; ++row) {
    const uint64_t held = (static_cast<uint64_t>(n) + (uint64_t{1} << (row - 1))) >> row;
    sum += Gaussian(seed + static_cast<uint64_t>(row) * 0xD1B54A32D192ED03ull, held);
  }
  return rms * sum / std::sqrt(static_cast<long double>(kPinkRows + 1));
}

class Generated : public Source {
public:
  Generated(const Signal &signal, const SignalPlan &plan, double rate, bool dither, uint64_t seed)
      : signal_(signal), plan_(plan), dither_(dither), seed_(seed) {
    rateHz_ = rate;
    length_ = plan.samples;
  }
  std::size_t Read(uint16_t *codes, std::size_t n) override {
    const auto count = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(n), length_ - next_));
    for (std::size_t i = 0; i < count; ++i, ++next_) {
      const auto at = static_cast<uint64_t>(next_);
      // Triangular over +-1 LSB: the sum of two uniform ones, from a seed of its own.
      const long double dither = dither_ ? Uniform(~seed_, 2 * at) + Uniform(~seed_, 2 * at + 1) : 0;
      const long double x = Value(signal_, plan_, rateHz_, next_, seed_) + dither;
      codes[i] = static_cast<uint16_t>(std::clamp(std::nearbyint(x), -32768.0L, 32767.0L) + 32768);
    }
    return count;
  }
  bool Rewind() override {
    next_ = 0;
    if (dither_ || signal_.kind == Signal::Kind::kNoise) seed_ += 0x632BE59BD9B4E019ull;  // another pass, other noise
    return true;
  }
  bool Rewindable() const override { return true; }

private:
  const Signal signal_;
  const SignalPlan plan_;
  const bool dither_;
  uint64_t seed_;
  int64_t next_ = 0;
};

// The frequencies a signal plays, each below half the rate.
void CheckFrequencies(const Signal &s, double rate) {
  const auto below = [&](const char *option, double hz) {
    if (!(hz < rate / 2)) throw InputError(std::string(option) + " " + Number(hz) + ": not below half the rate (" + Number(rate / 2) + " Hz)");
  };
  switch (s.kind) {
  case Signal::Kind::kSine: return below("--sine", s.hz);
  case Signal::Kind::kSquare: return below("--square", s.hz);
  case Signal::Kind::kTwoTone:
    below("--two-tone", s.hz);
    return below("--two-tone", s.hz2);
  case Signal::Kind::kSweep:
    below("--sweep", s.hz);
    return below("--sweep", s.hz2);
  case Signal::Kind::kNoise:
  case Signal::Kind::kDc: return;
  }
}

} // namespace

SignalPlan PlanSignal(const Signal &signal, double rate, double seconds, std::optional<int64_t> record, bool coherent) {
  CheckFrequencies(signal, rate);
  SignalPlan plan{record ? *record : static_cast<int64_t>(std::llround(seconds * rate)), signal.hz, 0};
  if (coherent && !record) plan.samples = PowerOfTwoNear(seconds * rate);
  if (coherent && plan.samples > kLongestRecord) throw InputError("--coherent: a record of more than 2^31 samples");
  if (plan.samples < 1) throw InputError("--duration: less than a sample at the rate");
  if (!coherent) return plan;
  // The prime number of whole cycles nearest the frequency's, below half the record.
  const auto wanted = static_cast<int64_t>(std::llround(signal.hz * static_cast<double>(plan.samples) / rate));
  for (int64_t d = 0; d <= wanted + 2 && plan.cycles == 0; ++d)
    for (const int64_t c : {wanted - d, wanted + d})
      if (plan.cycles == 0 && IsPrime(c) && 2 * c < plan.samples) plan.cycles = c;
  if (plan.cycles == 0) throw InputError("--coherent: no prime number of cycles fits a record of " + std::to_string(plan.samples) + " samples");
  plan.hz = static_cast<double>(plan.cycles) * rate / static_cast<double>(plan.samples);
  return plan;
}

std::unique_ptr<Source> SignalSource(const Signal &signal, const SignalPlan &plan, double rate, bool dither, uint64_t seed) {
  return std::make_unique<Generated>(signal, plan, rate, dither, seed);
}

} // namespace play
