// The scope on a ten-minute capture at the top rate (4,410,000 Hz, 5.3 GB): building its
// min/max pyramid from the page cache, and drawing a 1280 x 800 window at every zoom.
// The capture is a sparse file (no disk space, reads as silence): drawing costs the
// same whatever the codes are.
//
//   build/bin/scope_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Capture.h"
#include "Render.h"
#include "Trace.h"

namespace {

constexpr int kTopRate = 4410000;

std::string TempPath(const char *name) { return (std::filesystem::temp_directory_path() / name).string(); }

// A capture of chirp-like codes, 256 MB, written once and then read from the page cache.
const std::string &PageCacheCapture() {
  static const std::string path = [] {
    const std::string p = TempPath("frelisk-scope-bench.wav");
    board::Capture capture(p);
    std::vector<uint16_t> codes(1 << 20);
    for (std::size_t i = 0; i < codes.size(); ++i)
      codes[i] = static_cast<uint16_t>(32767 + 30000 * std::sin(i * i * 1e-9) * std::sin(i * 3e-6));
    for (int i = 0; i < 128; ++i) capture.Write(kTopRate, codes.data(), codes.size());
    return p;
  }();
  return path;
}

void PyramidFromPageCache(benchmark::State &state) {
  const std::string &path = PageCacheCapture();
  for (auto _ : state) {
    scope::Trace file;
    file.Open(path);
    file.Refresh();
    benchmark::DoNotOptimize(file.MinMax().Count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(PyramidFromPageCache)->Unit(benchmark::kMillisecond);

// Ten minutes at the top rate, its pyramid built once.
const scope::Trace &TenMinutes() {
  static const std::unique_ptr<scope::Trace> file = [] {
    const std::string path = TempPath("frelisk-scope-bench-10min.wav");
    {
      board::Capture capture(path);  // a header, then the rest as a hole
      const uint16_t silence = 32768;
      capture.Write(kTopRate, &silence, 1);
    }
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0 || ::ftruncate(fd, 44 + int64_t{600} * kTopRate * 2) != 0) std::abort();
    ::close(fd);
    auto f = std::make_unique<scope::Trace>();
    f->Open(path);
    f->Refresh();
    std::filesystem::remove(path);  // the open file stays readable
    return f;
  }();
  return *file;
}

void Draw(benchmark::State &state, int parts) {
  const scope::Trace &file = TenMinutes();
  const double seconds = std::pow(10.0, static_cast<double>(state.range(0)) / 2);  // 1e-4 s to 600 s
  const scope::View span{300, 300 + std::min(seconds, 300.0)};
  QImage image(1280, 800, QImage::Format_RGB32);
  for (auto _ : state) scope::Render(image, file, span, parts);
  state.SetLabel(std::to_string(span.Length()) + " s");
}
void WaveformAndOverview(benchmark::State &state) { Draw(state, scope::kOverview | scope::kWaveform); }
void Spectrogram(benchmark::State &state) { Draw(state, scope::kSpectrogram); }
BENCHMARK(WaveformAndOverview)->DenseRange(-8, 6, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Spectrogram)->DenseRange(-8, 6, 2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(PageCacheCapture());
}
