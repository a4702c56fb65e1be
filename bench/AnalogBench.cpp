// The simulated board's analog output at the top rate (4,410,000 Hz) times 8: the model
// with every part on, and with the hold alone, writing its capture; beside the codes
// capture alone, as the board writes it with no analog capture asked (and with a
// disabled analog output beside it), and a plain loop that only turns the codes into
// floats. realtime_x is seconds of output per second of CPU: 3 or more keeps real time
// with 3x headroom on one core.
//
//   build/bin/analog_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "Analog.h"
#include "BenchCommon.h"
#include "Capture.h"
#include "Synthesis.h"

namespace {

using bench::kTopRate;
using bench::Least;
using bench::TempPath;

// A tenth of a second at the top rate of the program's chirp: real content.
const std::vector<uint16_t> &Codes() {
  static const std::vector<uint16_t> codes = [] {
    TARBWave wave;
    GenerateChirp(wave, 27.5, 28160, kTopRate);
    return std::vector<uint16_t>(wave.Data(), wave.Data() + kTopRate / 10);
  }();
  return codes;
}

void Report(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Codes().size()));
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(Codes().size()) / kTopRate * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void Model(benchmark::State &state, bool everything) {
  board::AnalogSettings settings;
  settings.hold = true;
  if (everything) {
    settings.bits = 14;
    settings.gainPercent = 0.1;
    settings.offsetLsb = 2;
    settings.inl = board::AnalogSettings::Inl::kBow;
    settings.inlLsb = 4;
    settings.dnlLsb = 0.3;
    settings.noiseNvPerRootHz = 50;
    settings.jitterPs = 20;
    settings.filterOrder = 4;
    settings.filterHz = 1.8e6;
  }
  const std::string path = TempPath("frelisk-analog-bench.wav");
  {
    board::AnalogOutput output(path, settings);
    for (auto _ : state) output.Write(kTopRate, Codes().data(), Codes().size());
  }
  std::filesystem::remove(path);
  Report(state);
}
BENCHMARK_CAPTURE(Model, every_part, true)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(Model, hold_only, false)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);

// What the board does with each frame when no analog capture is asked: the codes
// capture, and beside it an analog output without a file.
void CodesCapture(benchmark::State &state, bool disabledAnalogBeside) {
  const std::string path = TempPath("frelisk-codes-bench.wav");
  {
    board::Capture capture(path);
    board::AnalogOutput analog("", {});
    for (auto _ : state) {
      capture.Write(kTopRate, Codes().data(), Codes().size());
      if (disabledAnalogBeside) analog.Write(kTopRate, Codes().data(), Codes().size());
    }
  }
  std::filesystem::remove_all(path);
  for (int n = 2; std::filesystem::remove(capture::SeriesPath(path, n)); ++n) {
  }
  Report(state);
}
BENCHMARK_CAPTURE(CodesCapture, alone, false)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(CodesCapture, disabled_analog_beside, true)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);

// The yardstick: the codes turned into the floats of full scale, and nothing else.
void PlainLoop(benchmark::State &state) {
  std::vector<float> out(Codes().size() * 8);
  for (auto _ : state) {
    for (std::size_t i = 0; i < Codes().size(); ++i)
      for (std::size_t p = 0; p < 8; ++p) out[8 * i + p] = (Codes()[i] - float{capture::kZeroSampleCode}) / 32768.0f;
    benchmark::DoNotOptimize(out.data());
  }
  Report(state);
}
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);

} // namespace

BENCHMARK_MAIN();
