// frelisk-play's own work beside the board's pacing, on real content (noise and a
// chirp): reading and converting a 16-bit WAV from the page cache into frames, the
// same with a plain read-and-convert loop as the yardstick, and rendering the top-rate
// chirp to a WAV file; and its test signals computed at the top rate, each tone's code its
// definition in long double, beside a plain loop of double sines that are not.
//   build/bin/play_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <CaptureFormat.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "Export.h"
#include "Generator.h"
#include "Source.h"
#include "Synthesis.h"

namespace {

constexpr int kSamples = 1 << 23;  // 8 M samples, 16 MB: stays in the page cache

const std::string &NoiseFile() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "frelisk-play-bench.wav").string();
    std::vector<short> noise(kSamples);
    std::mt19937 random(1);
    for (short &s : noise) s = static_cast<short>(random());
    SF_INFO info{0, 4410000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
    SNDFILE *file = sf_open(p.c_str(), SFM_WRITE, &info);
    sf_write_short(file, noise.data(), kSamples);
    sf_close(file);
    return p;
  }();
  return path;
}

// Frames of 0.25 s at the top rate, as frelisk-play reads them.
void ConvertAndFrame(benchmark::State &state) {
  std::vector<uint16_t> frame(1102500);
  for (auto _ : state) {
    const auto source = play::OpenSoundFile(NoiseFile(), 0);
    while (const std::size_t n = source->Read(frame.data(), frame.size())) benchmark::DoNotOptimize(frame.data()[n - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

// The yardstick: read() of the same bytes and the same conversion, nothing else.
void PlainLoop(benchmark::State &state) {
  std::vector<int16_t> samples(1102500);
  std::vector<uint16_t> frame(samples.size());
  for (auto _ : state) {
    const int fd = ::open(NoiseFile().c_str(), O_RDONLY);
    ::lseek(fd, capture::kHeaderBytes, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, samples.data(), samples.size() * 2)) > 0;) {
      for (ssize_t i = 0; i < got / 2; ++i) frame[static_cast<std::size_t>(i)] = capture::CodeOfSample(samples[static_cast<std::size_t>(i)]);
      benchmark::DoNotOptimize(frame.data());
    }
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

// The chirp at 4.41 MHz, computed and written: compute alone is GenerateChirp's benchmark.
void RenderChirpToWav(benchmark::State &state) {
  const std::string out = (std::filesystem::temp_directory_path() / "frelisk-play-bench-chirp.wav").string();
  for (auto _ : state) {
    TARBWave wave;
    GenerateChirp(wave, 27.5, 28160, 4410000);
    auto held = std::make_shared<TARBWave>(wave);
    const auto source = play::BufferSource(std::shared_ptr<const uint16_t[]>(held, held->Data()), held->Length(), 4410000);
    play::Export(*source, out, play::Form::kWav, 1);
  }
  state.SetItemsProcessed(state.iterations() * 1102500);
  std::filesystem::remove(out);
}

// A second of a test signal at the top rate, as frelisk-play reads it (bench/play_vs_sox.sh
// times the program writing them, beside sox).
void TestSignal(benchmark::State &state, play::Signal signal) {
  constexpr int kRate = 4410000;
  const play::SignalPlan plan = play::PlanSignal(signal, kRate, 1, std::nullopt, false);
  std::vector<uint16_t> codes(kRate);
  for (auto _ : state) {
    const auto source = play::SignalSource(signal, plan, kRate, false, 1);
    benchmark::DoNotOptimize(source->Read(codes.data(), codes.size()));
  }
  state.SetItemsProcessed(state.iterations() * kRate);
}
// The yardstick: a second of a 1 kHz sine, each code a double sine rounded.
void PlainSineLoop(benchmark::State &state) {
  constexpr int kRate = 4410000;
  std::vector<uint16_t> codes(kRate);
  for (auto _ : state) {
    for (int n = 0; n < kRate; ++n) codes[static_cast<std::size_t>(n)] = static_cast<uint16_t>(std::lrint(32767 * std::sin(2 * M_PI * 1000.0 * n / kRate)) + capture::kZeroSampleCode);
    benchmark::DoNotOptimize(codes.data());
  }
  state.SetItemsProcessed(state.iterations() * kRate);
}

BENCHMARK_CAPTURE(TestSignal, sine, play::Signal{play::Signal::Kind::kSine, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TestSignal, two_tone, play::Signal{play::Signal::Kind::kTwoTone, 1000, 7000})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TestSignal, sweep, play::Signal{play::Signal::Kind::kSweep, 1000, 35000})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TestSignal, log_sweep, play::Signal{play::Signal::Kind::kSweep, 1000, 35000, 1, true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TestSignal, white_noise, play::Signal{play::Signal::Kind::kNoise})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TestSignal, pink_noise, play::Signal{play::Signal::Kind::kNoise, 0, 0, 1, false, true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TestSignal, square, play::Signal{play::Signal::Kind::kSquare, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(PlainSineLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertAndFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderChirpToWav)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
