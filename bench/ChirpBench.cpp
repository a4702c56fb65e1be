// The chirp at the top sample rate: the plain 80-bit evaluation against the fast path on
// every instruction set this processor runs, warm and cold.
//   warm: the buffer of the last chirp is freed and its pages, already touched, are
//         reused by the next (the allocator keeps them);
//   cold: the pages went back to the system, so the new buffer touches them anew.
//
//   build/bin/chirp_bench
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "Synthesis.h"
#include "SynthesisDetail.h"

namespace {

using synthesis::InstructionSet;

constexpr double kTopRate = 4410000;

template <auto Generate>
void Chirp(benchmark::State &state, double startHz, double endHz, InstructionSet set, bool cold) {
  synthesis::UseInstructionSet(set);
  TARBWave wave;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      wave = TARBWave();
      malloc_trim(0);  // hands the freed pages back, so the next buffer faults them in anew
      state.ResumeTiming();
    }
    Generate(wave, startHz, endHz, kTopRate);
    benchmark::DoNotOptimize(wave.Data());
  }
  state.counters["per_sample"] = benchmark::Counter(static_cast<double>(wave.Length()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  synthesis::UseInstructionSet(synthesis::AvailableInstructionSets().back());
}

// On a shared machine a neighbour only ever adds time: with repetitions, the least is the
// truest figure.
double Least(const std::vector<double> &values) { return *std::min_element(values.begin(), values.end()); }

void Register(bool cold) {
  for (const auto &[name, startHz, endHz] :
       {std::tuple{"880_to_220", 880.0, 220.0}, std::tuple{"27.5_to_28160", 27.5, 28160.0}}) {
    const std::string suffix = std::string("/") + name + (cold ? "/cold" : "/warm");
    benchmark::RegisterBenchmark(("Reference" + suffix).c_str(), Chirp<GenerateChirpReference>, startHz, endHz,
                                 InstructionSet::kBaseline, cold)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->ComputeStatistics("min", Least);
    for (const InstructionSet set : synthesis::AvailableInstructionSets())
      benchmark::RegisterBenchmark((std::string("Fast") + synthesis::Name(set) + suffix).c_str(), Chirp<GenerateChirp>,
                                   startHz, endHz, set, cold)
          ->Unit(benchmark::kMillisecond)
          ->ComputeStatistics("min", Least);
  }
}

} // namespace

int main(int argc, char **argv) {
  // Freed chirp buffers stay with the allocator, so that "warm" reuses touched pages.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  Register(false);
  Register(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
