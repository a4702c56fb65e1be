#include "Generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace play {

namespace {

constexpr int64_t kLongestRecord = int64_t{1} << 31;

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

class Sine : public Source {
public:
  Sine(const SinePlan &plan, double rate, double levelDbfs, bool dither, uint64_t seed)
      : plan_(plan), level_(levelDbfs), dither_(dither), seed_(seed) {
    rateHz_ = rate;
    length_ = plan.samples;
  }
  std::size_t Read(uint16_t *codes, std::size_t n) override {
    const auto count = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(n), length_ - next_));
    for (std::size_t i = 0; i < count; ++i, ++next_) {
      // Triangular over +-1 LSB: the sum of two uniform ones.
      const long double dither = dither_ ? Uniform(seed_, 2 * static_cast<uint64_t>(next_)) + Uniform(seed_, 2 * static_cast<uint64_t>(next_) + 1) : 0;
      codes[i] = SineCode(plan_, rateHz_, level_, next_, dither);
    }
    return count;
  }
  bool Rewind() override {
    next_ = 0;
    seed_ += 0x632BE59BD9B4E019ull;  // another pass, other dither
    return true;
  }
  bool Rewindable() const override { return true; }

private:
  const SinePlan plan_;
  const double level_;
  const bool dither_;
  uint64_t seed_;
  int64_t next_ = 0;
};

} // namespace

SinePlan PlanSine(double hz, double rate, double seconds, std::optional<int64_t> record, bool coherent) {
  if (!(hz < rate / 2)) throw InputError("--sine " + Number(hz) + ": not below half the rate (" + Number(rate / 2) + " Hz)");
  SinePlan plan{hz, record ? *record : static_cast<int64_t>(std::llround(seconds * rate)), 0};
  if (coherent && !record) plan.samples = PowerOfTwoNear(seconds * rate);
  if (coherent && plan.samples > kLongestRecord) throw InputError("--coherent: a record of more than 2^31 samples");
  if (plan.samples < 1) throw InputError("--duration: less than a sample at the rate");
  if (!coherent) return plan;
  // The prime number of whole cycles nearest the frequency's, below half the record.
  const auto wanted = static_cast<int64_t>(std::llround(hz * static_cast<double>(plan.samples) / rate));
  for (int64_t d = 0; d <= wanted + 2; ++d)
    for (const int64_t c : {wanted - d, wanted + d})
      if (plan.cycles == 0 && IsPrime(c) && 2 * c < plan.samples) plan.cycles = c;
  if (plan.cycles == 0) throw InputError("--coherent: no prime number of cycles fits a record of " + std::to_string(plan.samples) + " samples");
  plan.hz = static_cast<double>(plan.cycles) * rate / static_cast<double>(plan.samples);
  return plan;
}

uint16_t SineCode(const SinePlan &plan, double rate, double levelDbfs, int64_t n, long double dither) {
  // The phase in cycles, its whole part dropped exactly where the record is coherent.
  // (A record is at most 2^31 samples, so that cycles times n within it fits 64 bits.)
  const long double cycle = plan.cycles > 0 ? static_cast<long double>(plan.cycles * (n % plan.samples) % plan.samples) / plan.samples
                                            : std::fmod(static_cast<long double>(plan.hz) * n / rate, 1.0L);
  const long double amplitude = 32768.0L * std::pow(10.0L, static_cast<long double>(levelDbfs) / 20);
  const long double x = amplitude * std::sin(2 * std::numbers::pi_v<long double> * cycle) + dither;
  return static_cast<uint16_t>(std::clamp(std::nearbyint(x), -32768.0L, 32767.0L) + 32768);
}

std::unique_ptr<Source> SineSource(const SinePlan &plan, double rate, double levelDbfs, bool dither, uint64_t seed) {
  return std::make_unique<Sine>(plan, rate, levelDbfs, dither, seed);
}

} // namespace play
