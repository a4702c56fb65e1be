// The chirp, small and at the top sample rate: the project's 80-bit reference, a plain
// 80-bit loop and the fast path on every instruction set this processor runs, warm and
// cold, each fast path beside its floor on the same instruction set.
//   warm: the buffer of the last chirp is freed and its pages, already touched, are
//         reused by the next (the allocator keeps them);
//   cold: the pages went back to the system, so the new buffer touches them anew.
//
//   build/bin/chirp_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <VectorMath.h>

#include "Synthesis.h"
#include "SynthesisDetail.h"

namespace {

using synthesis::InstructionSet;
using Clock = std::chrono::steady_clock;

// The yardstick: the chirp's definition as anyone would first write it, every step in
// 80 bits and stored as a double, in one loop the compiler sees whole. lrint rounds as
// nearbyint does (half to even) without saving and restoring the floating-point
// environment, which the definition does not ask for.
void PlainLoop(TARBWave &wave, double startHz, double endHz, double clockHz) {
  constexpr long double kTwoPi = 6.283185307179586477L;
  const auto count = static_cast<uint32_t>(std::nearbyint(0.25L * clockHz));
  const double baseStep = static_cast<double>(kTwoPi * startHz / clockHz);
  const double sweepStep = static_cast<double>((static_cast<long double>(endHz) - startHz) * kTwoPi / clockHz);
  TARBWave result;
  uint16_t *codes = result.SetLength(count);
  double phase = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(static_cast<long double>(i) / count);
    const double increment = static_cast<double>(static_cast<long double>(t) * sweepStep + baseStep);
    phase = static_cast<double>(static_cast<long double>(phase) + increment);
    const long double envelope = 1.0L - std::cos(kTwoPi * t);
    codes[i] = static_cast<uint16_t>(
        std::lrint(std::sin(static_cast<long double>(phase)) * 32767.0L / 2.0L * envelope + 32767));
  }
  wave = result;
}

// The floor of the fast path: what any chirp of these codes costs at the least, stripped
// of exactness. Each phase is i times a step; the envelope comes from two tables by angle
// addition, as in the fast path; then the sine polynomial, the rounding and the store.
class Floor {
public:
  static constexpr uint32_t kBlock = 512;

  Floor(double startHz, double clockHz)
      : count_(static_cast<uint32_t>(std::nearbyint(0.25 * clockHz))), step_(2 * M_PI * startHz / clockHz) {
    for (uint32_t k = 0; k < kBlock; ++k) Angle(k, fineCos_, fineSin_);
    for (uint32_t m = 0; m <= count_ / kBlock; ++m) Angle(m * kBlock, coarseCos_, coarseSin_);
  }

  template <bool kFma>
  [[gnu::always_inline]] inline void Fill(TARBWave &wave) const {
    using vectors::MultiplyAdd;
    TARBWave result;
    uint16_t *codes = result.SetLength(count_);
    for (uint32_t first = 0; first < count_; first += kBlock) {
      const uint32_t n = std::min(kBlock, count_ - first);
      const double coarseCos = coarseCos_[first / kBlock], coarseSin = coarseSin_[first / kBlock];
      const double *fineCos = fineCos_.data(), *fineSin = fineSin_.data(), step = step_;
      uint16_t *out = codes + first;
      for (int32_t j = 0; j < static_cast<int32_t>(n); ++j) {  // signed: SSE2 converts only those
        const double phase = (static_cast<double>(first) + j) * step;
        const double scaled = 16383.5 - MultiplyAdd<kFma>(coarseCos, fineCos[j], -coarseSin * fineSin[j]);
        const double value = MultiplyAdd<kFma>(vectors::Sine<kFma>(phase), scaled, 32767.0);
        out[j] = static_cast<uint16_t>(std::bit_cast<uint64_t>(value + vectors::kRoundingShift));
      }
    }
    wave = result;
  }

private:
  void Angle(uint32_t i, std::vector<double> &cosine, std::vector<double> &sine) const {
    cosine.push_back(16383.5 * std::cos(2 * M_PI * i / count_));
    sine.push_back(16383.5 * std::sin(2 * M_PI * i / count_));
  }
  uint32_t count_;
  double step_;
  std::vector<double> fineCos_, fineSin_, coarseCos_, coarseSin_;
};

void FloorBaseline(const Floor &floor, TARBWave &wave) { floor.Fill<false>(wave); }
[[gnu::target("avx2,fma")]] void FloorAvx2(const Floor &floor, TARBWave &wave) { floor.Fill<true>(wave); }
[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw,fma,prefer-vector-width=512")]] void FloorAvx512(const Floor &floor,
                                                                                                   TARBWave &wave) {
  floor.Fill<true>(wave);
}

void FillFloor(InstructionSet set, const Floor &floor, TARBWave &wave) {
  switch (set) {
  case InstructionSet::kAvx512:
    return FloorAvx512(floor, wave);
  case InstructionSet::kAvx2:
    return FloorAvx2(floor, wave);
  case InstructionSet::kBaseline:
    break;
  }
  FloorBaseline(floor, wave);
}

struct Setting {
  const char *name;
  double startHz, endHz, clockHz;
  double referenceSeconds = 0, plainSeconds = 0;  // per chirp, the least of a few runs
};

// The least of a few runs; wave receives the codes.
template <auto Generate>
double LeastSeconds(const Setting &setting, TARBWave &wave) {
  double least = INFINITY;
  for (int run = 0; run < 3; ++run) {
    const Clock::time_point start = Clock::now();
    Generate(wave, setting.startHz, setting.endHz, setting.clockHz);
    benchmark::DoNotOptimize(wave.Data());
    least = std::min(least, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return least;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Beside the time per sample: how many times faster than the project's reference and
// than the plain loop, both timed in this process, so that the processor's part in a
// figure can be told from the code's. A fast path is also timed beside its floor on the
// same instruction set, one after the other in every iteration: x_floor is the least
// time of the path over the least of its floor's, and floor_ns the floor's time per sample.
template <auto Generate>
void Chirp(benchmark::State &state, const Setting &setting, InstructionSet set, bool cold, bool besideFloor) {
  synthesis::UseInstructionSet(set);
  const Floor floor(setting.startHz, setting.clockHz);
  TARBWave wave, floorWave;
  Clock::duration spent{};
  double least = INFINITY, leastFloor = INFINITY;
  for (auto _ : state) {
    state.PauseTiming();
    if (besideFloor) {
      if (cold) {
        floorWave = TARBWave();
        malloc_trim(0);
      }
      const Clock::time_point start = Clock::now();
      FillFloor(set, floor, floorWave);
      benchmark::DoNotOptimize(floorWave.Data());
      leastFloor = std::min(leastFloor, Seconds(Clock::now() - start));
    }
    if (cold) {
      wave = TARBWave();
      malloc_trim(0);  // hands the freed pages back, so the next buffer faults them in anew
    }
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    Generate(wave, setting.startHz, setting.endHz, setting.clockHz);
    benchmark::DoNotOptimize(wave.Data());
    const Clock::duration took = Clock::now() - start;
    spent += took;
    least = std::min(least, Seconds(took));
  }
  using benchmark::Counter;
  const auto samples = static_cast<double>(wave.Length());
  state.counters["per_sample"] = Counter(samples, Counter::kIsIterationInvariantRate | Counter::kInvert);
  const double seconds = Seconds(spent) / static_cast<double>(state.iterations());
  state.counters["x_reference"] = setting.referenceSeconds / seconds;
  state.counters["x_plain_loop"] = setting.plainSeconds / seconds;
  if (besideFloor) {
    state.counters["x_floor"] = least / leastFloor;
    state.counters["floor_ns"] = leastFloor / samples * 1e9;
  }
  synthesis::UseInstructionSet(vectors::Available().back());
}

// On a shared machine a neighbour only ever adds time: with repetitions, the least is the
// truest figure.
double Least(const std::vector<double> &values) { return *std::min_element(values.begin(), values.end()); }

std::vector<Setting> &Settings() {
  static std::vector<Setting> settings{{"880_to_220/44100", 880, 220, 44100},
                                       {"880_to_220/4410000", 880, 220, 4410000},
                                       {"27.5_to_28160/4410000", 27.5, 28160, 4410000}};
  return settings;
}

void Register(bool cold) {
  for (const Setting &setting : Settings()) {
    const std::string suffix = std::string("/") + setting.name + (cold ? "/cold" : "/warm");
    const auto add = [&](const std::string &name, auto function, InstructionSet set, bool besideFloor = false) {
      benchmark::RegisterBenchmark(name.c_str(), function, setting, set, cold, besideFloor)
          ->Unit(benchmark::kMillisecond)
          ->ComputeStatistics("min", Least);
    };
    add("Reference" + suffix, Chirp<GenerateChirpReference>, InstructionSet::kBaseline);
    add("PlainLoop" + suffix, Chirp<PlainLoop>, InstructionSet::kBaseline);
    for (const InstructionSet set : vectors::Available())
      add(std::string("Fast") + vectors::Name(set) + suffix, Chirp<GenerateChirp>, set, true);
  }
}

} // namespace

int main(int argc, char **argv) {
  // Freed chirp buffers stay with the allocator, so that "warm" reuses touched pages.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  for (Setting &setting : Settings()) {
    TARBWave reference, plain;
    setting.referenceSeconds = LeastSeconds<GenerateChirpReference>(setting, reference);
    setting.plainSeconds = LeastSeconds<PlainLoop>(setting, plain);
    if (plain.Length() != reference.Length() ||
        !std::equal(plain.Data(), plain.Data() + plain.Length(), reference.Data())) {
      std::fprintf(stderr, "chirp_bench: the plain loop's codes differ from the reference's at %s\n", setting.name);
      return 1;
    }
  }
  Register(false);
  Register(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
