#include "Generator.h"
#include "SignalBlocks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace play {

namespace {

constexpr int64_t kLongestRecord = int64_t{1} << 31;
constexpr long double kTwoPi = 2 * std::numbers::pi_v<long double>;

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

// A uniform number in [-0.5, 0.5) from a counter, exactly: the dither's.
long double Uniform(uint64_t seed, uint64_t n) { return static_cast<long double>(Mixed(seed, n) >> 11) * 0x1p-53L - 0.5L; }

long double Amplitude(double levelDbfs) { return 32768.0L * std::pow(10.0L, static_cast<long double>(levelDbfs) / 20); }

// The turns of a tone at sample n: exactly cycles n / N, whole turns dropped, where the
// record is coherent (a record is at most 2^31 samples, so that the product fits 64 bits).
long double ToneTurns(const SignalPlan &plan, double hz, long double rate, int64_t n) {
  if (plan.cycles > 0) return static_cast<long double>(plan.cycles * (n % plan.samples) % plan.samples) / plan.samples;
  return std::fmod(static_cast<long double>(hz) * n / rate, 1.0L);
}

// Each block is computed in double (SignalBlocks.h), from its first sample's turns and
// their rate of change worked out here in long double; the codes it marks, whose value
// lies too near a tie for the double's error, are the definition's, evaluated here
// sample by sample.
//
// Margins, in codes: the double path is within 1e-7 of the true value (turns kept below
// a block's worth, so that their rounding stays below 1e-13 of a turn); the definition's
// long double within a * 2^-56 (turns + 1), its turns rounded a few times at 2^-64 of
// them. Outside their sum both round the way the true value does.
class Generated : public Source {
public:
  Generated(const Signal &signal, const SignalPlan &plan, double rate, bool dither, uint64_t seed)
      : signal_(signal), plan_(plan), rate_(rate), seconds_(static_cast<long double>(plan.samples) / rate_), dither_(dither),
        seed_(seed), amplitude_(Amplitude(signal.levelDbfs)), k_(std::log(static_cast<long double>(signal.hz2) / signal.hz)),
        exponential_(signal.kind == Signal::Kind::kSweep && signal.logSweep && k_ != 0) {
    rateHz_ = rate;
    length_ = plan.samples;
    if (exponential_)
      for (uint32_t j = 0; j < kSignalBlock; ++j) growth_[j] = static_cast<double>(std::expm1(k_ * j / plan.samples));
  }
  std::size_t Read(uint16_t *codes, std::size_t n) override {
    const auto count = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(n), length_ - next_));
    for (std::size_t done = 0; done < count;) {
      const auto block = static_cast<uint32_t>(std::min<std::size_t>(kSignalBlock, count - done));
      if (FillBlock(Work(next_, block), block, codes + done, redo_.data()))
        for (uint32_t j = 0; j < block; ++j)
          if (redo_[j]) codes[done + j] = DefinedCode(next_ + j);
      done += block;
      next_ += block;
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
  static constexpr long double kFastError = 0x1p-18L;  // codes: far above the double path's error

  // The sweep's turns at sample n, the integral of its frequency: linear,
  // f0 + (f1 - f0) t / T; exponential, f0 (f1 / f0)^(t / T), whose turns are
  // f0 T / k (e^(k t / T) - 1) with k = ln(f1 / f0).
  long double SweepTurns(int64_t n) const {
    const long double t = static_cast<long double>(n) / rate_;
    if (!exponential_) return signal_.hz * t + (signal_.hz2 - signal_.hz) * t * t / (2 * seconds_);
    return signal_.hz * seconds_ / k_ * std::expm1(k_ * t / seconds_);
  }

  // Sample n as the definition gives it, in codes from the middle (capture::kZeroSampleCode), before
  // dither and rounding; noise has no definition code for code and is never asked for.
  long double Defined(int64_t n) const {
    const long double a = amplitude_;
    switch (signal_.kind) {
    case Signal::Kind::kSine: return a * std::sin(kTwoPi * ToneTurns(plan_, plan_.hz, rate_, n));
    case Signal::Kind::kTwoTone:
      return a * (signal_.ratio * std::sin(kTwoPi * ToneTurns(plan_, plan_.hz, rate_, n)) + std::sin(kTwoPi * ToneTurns(plan_, signal_.hz2, rate_, n))) /
             (1 + signal_.ratio);
    case Signal::Kind::kSweep: return a * std::sin(kTwoPi * std::fmod(SweepTurns(n), 1.0L));
    case Signal::Kind::kSquare: return std::fmod(signal_.hz * (static_cast<long double>(n) / rate_), 1.0L) < 0.5L ? a : -a;
    case Signal::Kind::kDc:
    case Signal::Kind::kNoise: break;
    }
    return signal_.dcCode - capture::kZeroSampleCode;
  }

  uint16_t DefinedCode(int64_t n) const {
    const auto at = static_cast<uint64_t>(n);
    // Triangular over +-1 LSB: the sum of two uniform ones, from a seed of its own.
    const long double dither = dither_ ? Uniform(~seed_, 2 * at) + Uniform(~seed_, 2 * at + 1) : 0;
    // rint rounds as nearbyint does (half to even), without its cost of keeping the flags.
    return static_cast<uint16_t>(std::clamp(std::rint(Defined(n) + dither), -32768.0L, 32767.0L) + capture::kZeroSampleCode);
  }

  // The block of n samples from first on, for the double path.
  BlockWork Work(int64_t first, uint32_t n) {
    BlockWork w;
    w.first = static_cast<uint64_t>(first);
    w.dither = dither_;
    w.ditherSeed = ~seed_;
    const long double a = amplitude_, end = static_cast<long double>(first + n) / rate_;
    const auto margin = [&](long double hz) { return static_cast<double>(kFastError + a * 0x1p-56L * (hz * end + 1)); };
    const auto tone = [&](double hz, long double weight) {
      const long double step = plan_.cycles > 0 ? static_cast<long double>(plan_.cycles) / plan_.samples : hz / rate_;
      return TonePhase{static_cast<double>(ToneTurns(plan_, hz, rate_, first)), static_cast<double>(step), 0, static_cast<double>(weight)};
    };
    const double highest = std::max(signal_.hz, signal_.hz2);
    switch (signal_.kind) {
    case Signal::Kind::kSine:
      w.tones[0] = tone(plan_.hz, a);
      w.tieMargin = margin(plan_.hz);
      break;
    case Signal::Kind::kTwoTone:
      w.tones[0] = tone(plan_.hz, a * signal_.ratio / (1 + signal_.ratio));
      w.tones[1] = tone(signal_.hz2, a / (1 + signal_.ratio));
      w.toneCount = 2;
      w.tieMargin = margin(highest);
      break;
    case Signal::Kind::kSweep: {
      // From the first sample's turns: linear, (f(first) j + (f1 - f0) j^2 / 2N) / rate
      // more; exponential, f(first) / rate (N / k) (e^(k j / N) - 1) more.
      const long double samples = plan_.samples, sweep = signal_.hz2 - signal_.hz;
      TonePhase &p = w.tones[0];
      p.start = static_cast<double>(std::fmod(SweepTurns(first), 1.0L));
      p.weight = static_cast<double>(a);
      if (exponential_) {
        p.step = static_cast<double>(signal_.hz * seconds_ / k_ * std::exp(k_ * first / samples));
        p.growth = growth_.data();
      } else {
        p.step = static_cast<double>((signal_.hz + sweep * first / samples) / rate_);
        p.curve = static_cast<double>(sweep / (2 * samples * rate_));
      }
      w.tieMargin = margin(highest);
      break;
    }
    case Signal::Kind::kSquare:
      w.values = BlockWork::Values::kSquare;
      w.tones[0] = {static_cast<double>(std::fmod(signal_.hz * (static_cast<long double>(first) / rate_), 1.0L)),
                    static_cast<double>(signal_.hz / rate_)};
      w.constant = static_cast<double>(a);
      w.edgeMargin = static_cast<double>(0x1p-30L + 0x1p-58L * (signal_.hz * end + 1));
      w.tieMargin = static_cast<double>(kFastError);
      break;
    case Signal::Kind::kDc:
      w.values = BlockWork::Values::kConstant;
      w.constant = signal_.dcCode - capture::kZeroSampleCode;
      w.tieMargin = static_cast<double>(kFastError);
      break;
    case Signal::Kind::kNoise:
      // At an rms of the level's sine's (its amplitude over the square root of 2).
      w.values = signal_.pink ? BlockWork::Values::kPink : BlockWork::Values::kWhite;
      w.noiseSeed = seed_;
      w.noiseScale = static_cast<double>(a / std::sqrt(signal_.pink ? 2.0L * (PinkRows::kRows + 1) : 2.0L));
      w.pink = &pink_;
      break;
    }
    return w;
  }

  const Signal signal_;
  const SignalPlan plan_;
  const long double rate_, seconds_;
  const bool dither_;
  uint64_t seed_;
  const long double amplitude_;
  const long double k_;    // an exponential sweep's ln(f1 / f0)
  const bool exponential_;  // and it is one: from one frequency to itself, a sweep is a tone either way
  std::array<double, kSignalBlock> growth_{};
  std::array<int64_t, kSignalBlock> redo_{};
  PinkRows pink_;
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
