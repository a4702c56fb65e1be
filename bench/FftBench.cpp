// The scope's FFT of real samples beside FFTW's (its real-input transform, FFTW_MEASURE
// plans, one thread), in double and in float, on noise: timed in turns in the same
// process, the least time per transform of many turns each, and their ratio. FFTW is GPL:
// it is only this yardstick, built where libfftw3-dev is there, never in the programs.
//
//   build/bin/fft_bench
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <vector>

#include "Fft.h"

namespace {

// FFTW's plan and buffers for one type.
template <typename T> struct Fftw;
template <> struct Fftw<double> {
  explicit Fftw(int n) : in(fftw_alloc_real(static_cast<std::size_t>(n))), out(fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1))) {
    plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  }
  ~Fftw() {
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
  }
  void Run() { fftw_execute(plan); }
  double *in;
  fftw_complex *out;
  fftw_plan plan;
};
template <> struct Fftw<float> {
  explicit Fftw(int n) : in(fftwf_alloc_real(static_cast<std::size_t>(n))), out(fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1))) {
    plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  }
  ~Fftw() {
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }
  void Run() { fftwf_execute(plan); }
  float *in;
  fftwf_complex *out;
  fftwf_plan plan;
};

template <typename T> void BesideFftw(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Fftw<T> fftw(n);  // planned first: FFTW_MEASURE overwrites its input
  std::mt19937 random(1);
  std::uniform_real_distribution<T> noise(-1, 1);
  std::vector<T> in(static_cast<std::size_t>(n)), re(static_cast<std::size_t>(n / 2 + 1)), im(re.size());
  for (std::size_t j = 0; j < in.size(); ++j) fftw.in[j] = in[j] = noise(random);
  dsp::BasicRealFft<T> fft(n);
  const int turn = std::max(1, (1 << 18) / n);  // transforms timed together: a few hundred microseconds
  using Clock = std::chrono::steady_clock;
  double ours = std::numeric_limits<double>::infinity(), theirs = ours;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < turn; ++i) {
      fft.Transform(in.data(), re.data(), im.data());
      benchmark::DoNotOptimize(re.data());
    }
    const auto middle = Clock::now();
    for (int i = 0; i < turn; ++i) {
      fftw.Run();
      benchmark::DoNotOptimize(fftw.out);
    }
    const auto end = Clock::now();
    ours = std::min(ours, std::chrono::duration<double, std::nano>(middle - start).count() / turn);
    theirs = std::min(theirs, std::chrono::duration<double, std::nano>(end - middle).count() / turn);
  }
  state.counters["ns_ours"] = ours;
  state.counters["ns_fftw"] = theirs;
  state.counters["x_fftw"] = ours / theirs;  // the scope's time over FFTW's: 1.15 or less is the aim
}
BENCHMARK_TEMPLATE(BesideFftw, double)->Arg(1024)->Arg(8192)->Arg(65536)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK_TEMPLATE(BesideFftw, float)->Arg(1024)->Arg(8192)->Arg(65536)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
