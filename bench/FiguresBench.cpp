// The scope's signal processing alone, without Qt: every figure of a second at the top
// rate (4,410,000 Hz) of a converter test's tone, its averaged spectrum and its sine fit
// apart, beside the bare double-precision transforms they need (and in turns with them,
// their ratio); and the FFT itself
// against a plain library's (kissfft), on noise.
//
//   build/bin/figures_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <kiss_fftr.h>

#include <CacheLines.h>

#include "BenchCommon.h"
#include "Capture.h"
#include "Fft.h"
#include "Measure.h"
#include "SineFit.h"
#include "Spectrum.h"
#include "Trace.h"

namespace {

using bench::kTopRate;
using bench::Least;
using bench::TempPath;

// A second at the top rate of what a converter test plays: a 1 kHz sine at -1 dBFS,
// rounded to codes.
const scope::Trace &ToneSecond() {
  static const std::unique_ptr<scope::Trace> file = [] {
    const std::string path = TempPath("frelisk-scope-bench-tone.wav");
    {
      board::Capture capture(path);
      std::vector<uint16_t> codes(kTopRate);
      for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<uint16_t>(capture::kZeroSampleCode + std::lround(29204 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / kTopRate)));
      capture.Write(kTopRate, codes.data(), codes.size());
    }
    auto f = std::make_unique<scope::Trace>();
    f->Open(path);
    f->Refresh();
    std::filesystem::remove(path);
    return f;
  }();
  return *file;
}

// Every figure of that second, from 2^16-point spectra averaged over the whole second,
// and the sine fit.
constexpr int kFiguresSize = 1 << 16;
void FiguresOfASecond(benchmark::State &state) {
  const scope::Trace &file = ToneSecond();
  dsp::SpectrumSettings settings;
  settings.size = kFiguresSize;
  for (auto _ : state) benchmark::DoNotOptimize(scope::Analyse(file, 0, file.Samples(), settings).figures.hz);
}
BENCHMARK(FiguresOfASecond)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);

// Of which the averaged spectrum alone: reading, windowing, transforming, adding up.
void SpectrumOfASecond(benchmark::State &state) {
  const scope::Trace &file = ToneSecond();
  dsp::SpectrumSettings settings;
  settings.size = kFiguresSize;
  const dsp::SampleReader read = [&file](int64_t first, int n, double *out) { file.Fractions(first, n, out); };
  for (auto _ : state) benchmark::DoNotOptimize(dsp::MeasurePower(read, 0, file.Samples(), kTopRate, 0, settings).mean.data());
}
BENCHMARK(SpectrumOfASecond)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);

// And the sine fit alone, from the spectrum's guess.
void SineFitOfASecond(benchmark::State &state) {
  const scope::Trace &file = ToneSecond();
  const dsp::SampleReader read = [&file](int64_t first, int n, double *out) { file.Fractions(first, n, out); };
  for (auto _ : state) benchmark::DoNotOptimize(dsp::FitSine(read, 0, file.Samples(), 1000.01 / kTopRate, kFiguresSize));
}
BENCHMARK(SineFitOfASecond)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);

// Its yardstick: the bare double-precision transforms those spectra need, as many as
// they take, of the same samples.
class BareTransforms {
public:
  explicit BareTransforms(const scope::Trace &file) : file_(file) {}
  // The transforms of the second; how many.
  int64_t Run() {
    int64_t transforms = 0;
    for (int64_t at = 0; at + kFiguresSize <= file_.Samples(); at += hop_, ++transforms) {
      file_.Fractions(at, kFiguresSize, raw_.data());
      std::copy(raw_.begin(), raw_.end(), in_.begin());
      fft_.Transform(in_.data(), re_.data(), im_.data());
      benchmark::DoNotOptimize(re_.data());
    }
    return transforms;
  }

private:
  const scope::Trace &file_;
  const int hop_ = dsp::Hop(dsp::Window::kBlackmanHarris, kFiguresSize);
  dsp::RealFftDouble fft_{kFiguresSize};
  // On cache lines, as the spectrum's own are: the same transforms, at their best.
  vectors::CacheLineVector<float> raw_ = vectors::CacheLineVector<float>(kFiguresSize);
  vectors::CacheLineVector<double> in_ = vectors::CacheLineVector<double>(kFiguresSize), re_ = vectors::CacheLineVector<double>(kFiguresSize / 2 + 1),
                                   im_ = re_;
};
void BareTransformsOfASecond(benchmark::State &state) {
  BareTransforms bare(ToneSecond());
  int64_t transforms = 0;
  for (auto _ : state) transforms += bare.Run();
  state.SetLabel(std::to_string(transforms / static_cast<int64_t>(state.iterations())) + " transforms");
}
BENCHMARK(BareTransformsOfASecond)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);

// The figures and their bare transforms in turns, in the same process: the least time of
// each, and their ratio.
void FiguresBesideTheirTransforms(benchmark::State &state) {
  const scope::Trace &file = ToneSecond();
  dsp::SpectrumSettings settings;
  settings.size = kFiguresSize;
  BareTransforms bare(file);
  using Clock = std::chrono::steady_clock;
  double figures = std::numeric_limits<double>::infinity(), transforms = figures;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(scope::Analyse(file, 0, file.Samples(), settings).figures.hz);
    const auto middle = Clock::now();
    bare.Run();
    const auto end = Clock::now();
    figures = std::min(figures, std::chrono::duration<double, std::milli>(middle - start).count());
    transforms = std::min(transforms, std::chrono::duration<double, std::milli>(end - middle).count());
  }
  state.counters["ms_figures"] = figures;
  state.counters["ms_transforms"] = transforms;
  state.counters["x_transforms"] = figures / transforms;  // 1.2 or less is the aim
}
BENCHMARK(FiguresBesideTheirTransforms)->Unit(benchmark::kMillisecond)->MinTime(3);

// The scope's FFT on noise against a plain library's (kissfft), timed in turns in the same
// process: per transform, and how many times faster the scope's is.
void FftOfNoise(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 random(1);
  std::uniform_real_distribution<float> noise(-1, 1);
  std::vector<float> in(static_cast<std::size_t>(n)), re(static_cast<std::size_t>(n / 2 + 1)), im(re.size());
  for (float &v : in) v = noise(random);
  dsp::RealFft fft(n);
  kiss_fftr_cfg library = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> out(re.size());
  constexpr int kTurn = 64;  // transforms timed together
  std::chrono::steady_clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTurn; ++i) {
      fft.Transform(in.data(), re.data(), im.data());
      benchmark::DoNotOptimize(re.data());
    }
    const auto middle = std::chrono::steady_clock::now();
    for (int i = 0; i < kTurn; ++i) {
      kiss_fftr(library, in.data(), out.data());
      benchmark::DoNotOptimize(out.data());
    }
    ours += middle - start;
    theirs += std::chrono::steady_clock::now() - middle;
  }
  kiss_fftr_free(library);
  const double transforms = static_cast<double>(state.iterations()) * kTurn;
  state.counters["ns_ours"] = std::chrono::duration<double, std::nano>(ours).count() / transforms;
  state.counters["ns_kissfft"] = std::chrono::duration<double, std::nano>(theirs).count() / transforms;
  state.counters["x_kissfft"] = state.counters["ns_kissfft"] / state.counters["ns_ours"];
}
BENCHMARK(FftOfNoise)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
