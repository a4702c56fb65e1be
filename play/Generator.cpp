#include "Generator.h"

#include <algorithm>
#include <array>
#include <utility>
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

// A standard normal number from a counter (Box-Muller), in double: noise needs no more,
// and at the top rate it must keep up.
long double Gaussian(uint64_t seed, uint64_t n) {
  const auto u = static_cast<double>(Uniform(seed, 2 * n) + 0.5L), v = static_cast<double>(Uniform(seed, 2 * n + 1) + 0.5L);
  return std::sqrt(-2 * std::log(1 - u)) * std::cos(2 * std::numbers::pi * v);
}

long double Amplitude(double levelDbfs) { return 32768.0L * std::pow(10.0L, static_cast<long double>(levelDbfs) / 20); }

// The sweep's phase in turns at sample n, the integral of its frequency: linear,
// f0 + (f1 - f0) t / T; exponential, f0 (f1 / f0)^(t / T), whose phase is
// f0 T / k (e^(k t / T) - 1) with k = ln(f1 / f0).
class SweepPhase {
public:
  SweepPhase(const Signal &s, long double rate, int64_t samples)
      : s_(s), rate_(rate), seconds_(static_cast<long double>(samples) / rate), k_(std::log(static_cast<long double>(s.hz2) / s.hz)) {
    if (!s.logSweep) return;
    for (std::size_t r = 0; r < offsets_.size(); ++r) offsets_[r] = std::expm1(Exponent(static_cast<int64_t>(r)));
  }
  long double Turns(int64_t n) {
    const long double t = static_cast<long double>(n) / rate_;
    if (!s_.logSweep) return s_.hz * t + (s_.hz2 - s_.hz) * t * t / (2 * seconds_);
    // e^(a + b) - 1 = (e^a - 1) + (e^b - 1) + (e^a - 1)(e^b - 1): a block's exponent and
    // the offset's within it, each worked out once; all terms positive, nothing cancels.
    const int64_t block = n / kBlock;
    if (block != block_) {
      block_ = block;
      blockE_ = std::expm1(Exponent(block * kBlock));
    }
    const long double offsetE = offsets_[static_cast<std::size_t>(n % kBlock)];
    return s_.hz * seconds_ / k_ * (blockE_ + offsetE + blockE_ * offsetE);
  }

private:
  static constexpr int64_t kBlock = 1024;
  long double Exponent(int64_t n) const { return k_ * (static_cast<long double>(n) / rate_) / seconds_; }

  const Signal s_;
  const long double rate_, seconds_, k_;
  std::array<long double, kBlock> offsets_{};
  int64_t block_ = -1;
  long double blockE_ = 0;
};

// sin(2 pi turns(n)) for n = 0, 1, 2, ... in order: between exact values every kReseed
// samples, a rotation by the step, so that a sample costs a few multiplications (in long
// double, whose error over kReseed steps stays below 1e-15 of the amplitude).
class Rotor {
public:
  using Turns = long double (*)(const SignalPlan &, double hz, double rate, int64_t n);
  Rotor(Turns turns, const SignalPlan &plan, double hz, double rate)
      : turns_(turns), plan_(plan), hz_(hz), rate_(rate), stepCos_(std::cos(kTwoPi * Turns1())), stepSin_(std::sin(kTwoPi * Turns1())) {}
  long double At(int64_t n) {
    if (n != next_ || n % kReseed == 0) {
      const long double angle = kTwoPi * turns_(plan_, hz_, rate_, n);
      cos_ = std::cos(angle);
      sin_ = std::sin(angle);
    }
    const long double value = sin_;
    const long double c = cos_ * stepCos_ - sin_ * stepSin_;
    sin_ = sin_ * stepCos_ + cos_ * stepSin_;
    cos_ = c;
    next_ = n + 1;
    return value;
  }

private:
  static constexpr int64_t kReseed = 1024;
  long double Turns1() const { return turns_(plan_, hz_, rate_, 1) - turns_(plan_, hz_, rate_, 0); }
  Turns turns_;
  SignalPlan plan_;
  double hz_, rate_;
  long double stepCos_, stepSin_, cos_ = 0, sin_ = 0;
  int64_t next_ = -1;
};

// The turns of a tone at sample n: exactly cycles n / N, whole turns dropped, where the
// record is coherent (a record is at most 2^31 samples, so that the product fits 64 bits).
long double ToneTurns(const SignalPlan &plan, double hz, double rate, int64_t n) {
  if (plan.cycles > 0) return static_cast<long double>(plan.cycles * (n % plan.samples) % plan.samples) / plan.samples;
  return std::fmod(static_cast<long double>(hz) * n / rate, 1.0L);
}

// Pink noise: rows of Gaussian values held for 2, 4, ... 2^16 samples (staggered), and a
// white one; the rows' sum has equal power in every octave, its variance the rows'
// together. A row's value is drawn only when it changes.
class Pink {
public:
  long double At(uint64_t seed, uint64_t n) {
    long double sum = Gaussian(seed, n);
    for (int row = 1; row <= kPinkRows; ++row) {
      const uint64_t held = (n + (uint64_t{1} << (row - 1))) >> row;
      auto &[index, value] = rows_[static_cast<std::size_t>(row)];
      if (index != held || seed != seed_) {
        index = held;
        value = Gaussian(seed + static_cast<uint64_t>(row) * 0xD1B54A32D192ED03ull, held);
      }
      sum += value;
    }
    seed_ = seed;
    return sum / std::sqrt(static_cast<long double>(kPinkRows + 1));
  }

private:
  std::array<std::pair<uint64_t, long double>, kPinkRows + 1> rows_{};
  uint64_t seed_ = 0;
};

class Generated : public Source {
public:
  Generated(const Signal &signal, const SignalPlan &plan, double rate, bool dither, uint64_t seed)
      : signal_(signal), plan_(plan), dither_(dither), seed_(seed), amplitude_(Amplitude(signal.levelDbfs)),
        first_(ToneTurns, plan, plan.hz, rate), second_(ToneTurns, plan, signal.hz2, rate), sweep_(signal, rate, plan.samples) {
    rateHz_ = rate;
    length_ = plan.samples;
  }
  std::size_t Read(uint16_t *codes, std::size_t n) override {
    const auto count = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(n), length_ - next_));
    for (std::size_t i = 0; i < count; ++i, ++next_) {
      const auto at = static_cast<uint64_t>(next_);
      // Triangular over +-1 LSB: the sum of two uniform ones, from a seed of its own.
      const long double dither = dither_ ? Uniform(~seed_, 2 * at) + Uniform(~seed_, 2 * at + 1) : 0;
      // rint rounds as nearbyint does (half to even), without its cost of keeping the flags.
      codes[i] = static_cast<uint16_t>(std::clamp(std::rint(Value(next_) + dither), -32768.0L, 32767.0L) + 32768);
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
  // Sample n, in codes from the middle (code 32768), before dither and rounding.
  long double Value(int64_t n) {
    const long double a = amplitude_, t = static_cast<long double>(n) / rateHz_;
    switch (signal_.kind) {
    case Signal::Kind::kSine: return a * first_.At(n);
    case Signal::Kind::kTwoTone: return a * (signal_.ratio * first_.At(n) + second_.At(n)) / (1 + signal_.ratio);
    case Signal::Kind::kSweep: {
      // The turns in long double, the sine of what is left of them in double: within
      // 1e-15 of the amplitude, at a tenth of a long double sine's cost. The whole turns
      // are found in double, as the long double's floor switches the rounding mode,
      // slowly; off by one or not, they leave the sine as it is.
      const long double turns = sweep_.Turns(n);
      return a * std::sin(2 * std::numbers::pi * static_cast<double>(turns - std::floor(static_cast<double>(turns))));
    }
    case Signal::Kind::kSquare: return std::fmod(signal_.hz * t, 1.0L) < 0.5L ? a : -a;
    case Signal::Kind::kDc: return signal_.dcCode - 32768;
    case Signal::Kind::kNoise: break;
    }
    // Noise at an rms of the level's sine's (its amplitude over the square root of 2).
    const long double rms = a / std::sqrt(2.0L);
    return rms * (signal_.pink ? pink_.At(seed_, static_cast<uint64_t>(n)) : Gaussian(seed_, static_cast<uint64_t>(n)));
  }

  const Signal signal_;
  const SignalPlan plan_;
  const bool dither_;
  uint64_t seed_;
  const long double amplitude_;
  Rotor first_, second_;
  SweepPhase sweep_;
  Pink pink_;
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
