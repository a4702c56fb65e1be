// The chirp, small and at the top sample rate: the project's 80-bit reference, a plain
// 80-bit loop and the fast path on every instruction set this processor runs, warm and
// cold.
//   warm: the buffer of the last chirp is freed and its pages, already touched, are
//         reused by the next (the allocator keeps them);
//   cold: the pages went back to the system, so the new buffer touches them anew.
//
//   build/bin/chirp_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "Synthesis.h"
#include "SynthesisDetail.h"

namespace {

using synthesis::InstructionSet;
using Clock = std::chrono::steady_clock;

// The yardstick: the chirp's definition as anyone would first write it, every step in
// 80 bits and stored as a double, in one loop the compiler sees whole.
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
        std::nearbyint(std::sin(static_cast<long double>(phase)) * 32767.0L / 2.0L * envelope + 32767));
  }
  wave = result;
}

struct Setting {
  const char *name;
  double startHz, endHz, clockHz;
  double referenceSeconds = 0, plainSeconds = 0;  // per chirp, the least of a few runs
};

template <auto Generate>
double LeastSeconds(const Setting &setting) {
  double least = INFINITY;
  for (int run = 0; run < 3; ++run) {
    TARBWave wave;
    const Clock::time_point start = Clock::now();
    Generate(wave, setting.startHz, setting.endHz, setting.clockHz);
    benchmark::DoNotOptimize(wave.Data());
    least = std::min(least, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return least;
}

// Beside the time per sample: how many times faster than the project's reference and
// than the plain loop, both timed in this process, so that the processor's part in a
// figure can be told from the code's.
template <auto Generate>
void Chirp(benchmark::State &state, const Setting &setting, InstructionSet set, bool cold) {
  synthesis::UseInstructionSet(set);
  TARBWave wave;
  Clock::duration spent{};
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      wave = TARBWave();
      malloc_trim(0);  // hands the freed pages back, so the next buffer faults them in anew
      state.ResumeTiming();
    }
    const Clock::time_point start = Clock::now();
    Generate(wave, setting.startHz, setting.endHz, setting.clockHz);
    benchmark::DoNotOptimize(wave.Data());
    spent += Clock::now() - start;
  }
  using benchmark::Counter;
  state.counters["per_sample"] =
      Counter(static_cast<double>(wave.Length()), Counter::kIsIterationInvariantRate | Counter::kInvert);
  const double seconds = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
  state.counters["x_reference"] = setting.referenceSeconds / seconds;
  state.counters["x_plain_loop"] = setting.plainSeconds / seconds;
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
    const auto add = [&](const std::string &name, auto function, InstructionSet set) {
      benchmark::RegisterBenchmark(name.c_str(), function, setting, set, cold)
          ->Unit(benchmark::kMillisecond)
          ->ComputeStatistics("min", Least);
    };
    add("Reference" + suffix, Chirp<GenerateChirpReference>, InstructionSet::kBaseline);
    add("PlainLoop" + suffix, Chirp<PlainLoop>, InstructionSet::kBaseline);
    for (const InstructionSet set : vectors::Available())
      add(std::string("Fast") + vectors::Name(set) + suffix, Chirp<GenerateChirp>, set);
  }
}

} // namespace

int main(int argc, char **argv) {
  // Freed chirp buffers stay with the allocator, so that "warm" reuses touched pages.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  for (Setting &setting : Settings()) {
    setting.referenceSeconds = LeastSeconds<GenerateChirpReference>(setting);
    setting.plainSeconds = LeastSeconds<PlainLoop>(setting);
  }
  Register(false);
  Register(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
