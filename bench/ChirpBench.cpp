// The chirp at the top sample rate: the plain 80-bit evaluation against the fast path
// (with and without AVX2), warm (the allocator reuses the last buffer's pages) and cold
// (the pages went back to the system, so the new buffer touches them for the first time).
//
//   build/bin/chirp_bench
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "Synthesis.h"
#include "SynthesisDetail.h"

namespace {

constexpr double kTopRate = 4410000;

template <auto Generate>
void Chirp(benchmark::State &state, double startHz, double endHz, bool vector, bool cold) {
  synthesis::UseVectorInstructions(vector);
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
  synthesis::UseVectorInstructions(true);
}

void Register(bool cold) {
  for (const auto &[name, startHz, endHz] :
       {std::tuple{"880_to_220", 880.0, 220.0}, std::tuple{"27.5_to_28160", 27.5, 28160.0}}) {
    const std::string suffix = std::string("/") + name + (cold ? "/cold" : "/warm");
    benchmark::RegisterBenchmark(("Reference" + suffix).c_str(), Chirp<GenerateChirpReference>, startHz, endHz, true, cold)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(("Fast" + suffix).c_str(), Chirp<GenerateChirp>, startHz, endHz, true, cold)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FastBaseline" + suffix).c_str(), Chirp<GenerateChirp>, startHz, endHz, false, cold)
        ->Unit(benchmark::kMillisecond);
  }
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Register(false);
  Register(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
