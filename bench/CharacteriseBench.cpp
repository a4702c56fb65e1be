// frelisk-bench's default sequence at 48 kHz on the simulated board at machine speed, the
// analog model on, beside the same tone figures computed by scope/dsp alone on a
// pre-rendered capture: the bench's own overhead (playing, modelling, writing and reading
// the capture, the static and step stimuli, the report) is the difference.
// cpu_s is the program's CPU time (user and system) per run.
//
//   build/bin/characterise_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "Analog.h"
#include "BenchCommon.h"
#include "Figures.h"
#include "SampleFile.h"

namespace {

using bench::Least;
using bench::TempPath;

constexpr const char *kModel = "hold=on,filter=4:15000,noise=50,inl=bow:2,dnl=0.1";
constexpr int kRate = 48000;
// The tone records the sequence measures: 26 levels (6 below -90 dBFS twice as long at 8
// samples a code), 31 frequencies, 32 response points and about 12 bisections of the -3 dB
// point, the dynamic range's, the idle record's and the two IMD pairs'.
constexpr int kLongRecords = 6;
constexpr int kRecords = 26 + 31 + 32 + 12 + 1 + 1 + 2 - kLongRecords;

double ChildCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void Sequence(benchmark::State &state) {
  const std::string out = TempPath("frelisk-characterise-bench");
  const std::string command = std::string("QUORVEL_MONITOR=none QUORVEL_ANALOG=") + kModel + " " + FRELISK_BENCH + " --quiet --out " + out + " 2>/dev/null";
  const double cpuBefore = ChildCpuSeconds();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("frelisk-bench failed");
  state.counters["cpu_s"] = (ChildCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  std::filesystem::remove_all(out);
}
BENCHMARK(Sequence)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Least);

// A record's analog output at 8 samples a code, rendered once, and its figures taken as the
// sequence takes them (no window: the record is coherent; at the tone played), times times.
void Figures(benchmark::State &state, int64_t codes, int times) {
  const std::string path = TempPath("frelisk-characterise-record.wav");
  constexpr double kCycles = 1361;
  {
    board::AnalogSettings settings;
    settings.hold = true;
    settings.filterOrder = 4;
    settings.filterHz = 15000;
    settings.noiseNvPerRootHz = 50;
    settings.inl = board::AnalogSettings::Inl::kBow;
    settings.inlLsb = 2;
    settings.dnlLsb = 0.1;
    board::AnalogOutput output(path, settings);
    std::vector<uint16_t> record(static_cast<std::size_t>(codes));
    for (int64_t i = 0; i < codes; ++i)
      record[static_cast<std::size_t>(i)] = static_cast<uint16_t>(32768 + 29000 * std::sin(2 * std::numbers::pi * kCycles * static_cast<double>(i) / static_cast<double>(codes)));
    output.Write(kRate, record.data(), record.size());
  }
  scope::SampleFile file;
  if (!file.Open(path)) return state.SkipWithError(file.Error().c_str());
  file.Refresh(int64_t{1} << 62, [](int64_t, const void *, std::size_t) {}, [](int64_t) {});
  const int64_t n = codes * 8;
  const dsp::SampleReader read = [&file](int64_t at, int count, double *out) { file.Fractions(at, count, out); };
  dsp::SpectrumSettings settings{dsp::Window::kRectangular, static_cast<int>(n), 1, 20, 20000, kCycles * kRate / static_cast<double>(codes)};
  for (auto _ : state)
    for (int r = 0; r < times; ++r) benchmark::DoNotOptimize(dsp::MeasureSpan(read, 0, n, file.Rate(), 0, settings, 16));
  std::filesystem::remove(path);
}

void FiguresAlone(benchmark::State &state) { Figures(state, 65536, kRecords); }
void LongFiguresAlone(benchmark::State &state) { Figures(state, 131072, kLongRecords); }
BENCHMARK(FiguresAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Least);
BENCHMARK(LongFiguresAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Least);

} // namespace

BENCHMARK_MAIN();
