// frelisk-play's own work beside the board's pacing, on real content (noise and a
// chirp): reading and converting a 16-bit WAV from the page cache into frames, the
// same with a plain read-and-convert loop as the yardstick, and rendering the top-rate
// chirp to a WAV file.
//   build/bin/play_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <CaptureFormat.h>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "Export.h"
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

BENCHMARK(ConvertAndFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderChirpToWav)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
