// The scope opening captures from the page cache (16-bit, 24-bit and float, against a
// plain read of the file), and on a ten-minute capture at the top rate (4,410,000 Hz,
// 5.3 GB): drawing a 1280 x 800 window at every zoom.
// The ten minutes are a sparse file (no disk space, reads as silence), which is enough for
// the waveform, whose cost does not depend on the codes. The spectrogram's does (the
// compiler can see through silence, and the level of each pixel is computed), so it is
// measured on real content as well: fifty seconds of the program's chirp at the top rate,
// and of noise, full band and narrowed to 40 kHz and 4 kHz, over views of 1, 10 and 50 s,
// beside the bare FFTs a second's full band needs, and each narrow band drawn in turns with
// the full band over the same view; and
// the polls of the window following a stream at the top rate, and following a live input
// of 192 kHz 24-bit stereo beside a plain loop. The signal processing alone, without Qt, is
// in figures_bench.
//
//   build/bin/scope_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include <random>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "Capture.h"
#include "CaptureFormat.h"
#include "Fft.h"
#include "Follower.h"
#include "InputFile.h"
#include "Synthesis.h"
#include "Measure.h"
#include "Render.h"
#include "Trace.h"

namespace {

using bench::kTopRate;
using bench::Least;
using bench::TempPath;


// Captures of the same chirp-like signal, 128 M samples (256 MB at 16 bits), stored as
// the board stores it (16-bit), as 24-bit integers or as 32-bit floats; written once,
// then read from the page cache.
enum class Stored { k16, k24, kFloat };

const std::string &PageCacheCapture(Stored stored) {
  static std::string paths[3];
  std::string &path = paths[static_cast<int>(stored)];
  if (!path.empty()) return path;
  const char *names[] = {"frelisk-scope-bench-16.wav", "frelisk-scope-bench-24.wav", "frelisk-scope-bench-float.wav"};
  path = TempPath(names[static_cast<int>(stored)]);
  std::vector<double> wave(1 << 20);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = 0.9 * std::sin(i * i * 1e-9) * std::sin(i * 3e-6);
  const int bytes = stored == Stored::k16 ? 2 : stored == Stored::k24 ? 3 : 4;
  std::vector<unsigned char> piece(wave.size() * bytes);
  for (std::size_t i = 0; i < wave.size(); ++i) {
    unsigned char *at = piece.data() + i * bytes;
    if (stored == Stored::kFloat) {
      const auto f = static_cast<float>(wave[i]);
      std::memcpy(at, &f, 4);
    } else {
      const auto code = static_cast<int32_t>(std::lround(wave[i] * std::ldexp(1.0, 8 * bytes - 1)));
      for (int b = 0; b < bytes; ++b) at[b] = static_cast<unsigned char>(code >> (8 * b));
    }
  }
  constexpr int kPieces = 128;
  const capture::Encoding encoding{static_cast<uint16_t>(stored == Stored::kFloat ? 3 : 1), static_cast<uint16_t>(8 * bytes)};
  const auto header = capture::MakeHeader(kTopRate, static_cast<uint32_t>(piece.size() * kPieces), encoding);
  std::FILE *file = std::fopen(path.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), file);
  for (int i = 0; i < kPieces; ++i) std::fwrite(piece.data(), 1, piece.size(), file);
  std::fclose(file);
  return path;
}

// Opening a capture: reading it and building its pyramid, per byte of the file; and the
// pyramid's memory, in MiB per GB of the file.
void PyramidFromPageCache(benchmark::State &state, Stored stored) {
  const std::string &path = PageCacheCapture(stored);
  const auto fileBytes = static_cast<double>(std::filesystem::file_size(path));
  std::size_t pyramidBytes = 0;
  for (auto _ : state) {
    scope::Trace file;
    file.Open(path);
    file.Refresh();
    benchmark::DoNotOptimize(file.MinMax().Count());
    pyramidBytes = file.MinMax().Bytes();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileBytes));
  state.counters["pyramid_MiB_per_GB"] = static_cast<double>(pyramidBytes) / (1 << 20) / (fileBytes / 1e9);
}
BENCHMARK_CAPTURE(PyramidFromPageCache, int16, Stored::k16)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(PyramidFromPageCache, int24, Stored::k24)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(PyramidFromPageCache, float32, Stored::kFloat)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);

// The yardstick: the same file read into one reused buffer, as dd reads it.
void PlainRead(benchmark::State &state) {
  const std::string &path = PageCacheCapture(Stored::k16);
  std::vector<char> buffer(1 << 22);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
      if (got <= 0) break;
      at += got;
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);

// Ten minutes at the top rate, its pyramid built once.
const scope::Trace &TenMinutes() {
  static const std::unique_ptr<scope::Trace> file = [] {
    const std::string path = TempPath("frelisk-scope-bench-10min.wav");
    {
      board::Capture capture(path);  // a header, then the rest as a hole
      const uint16_t silence = capture::kZeroSampleCode;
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

// Fifty seconds at the top rate: the program's chirp from 27.5 Hz to 28,160 Hz, four a
// second, or noise.
constexpr int kRealSeconds = 50;
const scope::Trace &RealCapture(bool noise) {
  auto make = [](bool isNoise) {
    const std::string path = TempPath(isNoise ? "frelisk-scope-bench-noise.wav" : "frelisk-scope-bench-chirp.wav");
    {
      board::Capture capture(path);
      TARBWave wave;
      GenerateChirp(wave, 27.5, 28160, kTopRate);
      std::vector<uint16_t> codes(wave.Data(), wave.Data() + wave.Length());
      std::mt19937 random(7);
      for (int i = 0; i < 4 * kRealSeconds; ++i) {
        if (isNoise)
          for (uint16_t &c : codes) c = static_cast<uint16_t>(random());
        capture.Write(kTopRate, codes.data(), codes.size());
      }
    }
    auto f = std::make_unique<scope::Trace>();
    f->Open(path);
    f->Refresh();
    std::filesystem::remove(path);
    return f;
  };
  static const std::unique_ptr<scope::Trace> chirp = make(false), noisy = make(true);
  return noise ? *noisy : *chirp;
}

// The spectrogram of a view of state.range(0) seconds, of the whole band or up to topHz.
void RealSpectrogram(benchmark::State &state, bool noise, double topHz) {
  const scope::Trace &file = RealCapture(noise);
  const auto seconds = static_cast<double>(state.range(0));
  QImage image(1280, 800, QImage::Format_RGB32);
  for (auto _ : state) scope::Render(image, file, {0, seconds, topHz}, scope::kSpectrogram);
  state.SetLabel(std::to_string(state.range(0)) + " s");
}
// On a shared machine a neighbour only ever adds time: with repetitions, the least is the
// truest figure.

BENCHMARK_CAPTURE(RealSpectrogram, chirp_full_band, false, 0)->Arg(1)->Arg(10)->Arg(kRealSeconds)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(RealSpectrogram, chirp_40kHz, false, 40000)->Arg(1)->Arg(10)->Arg(kRealSeconds)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(RealSpectrogram, chirp_4kHz, false, 4000)->Arg(1)->Arg(10)->Arg(kRealSeconds)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(RealSpectrogram, noise_full_band, true, 0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(RealSpectrogram, noise_40kHz, true, 40000)->Arg(1)->Arg(kRealSeconds)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", Least);

// A narrow band beside the full band over the same view of the chirp, drawn in turns in
// one run: the least time of each, and the narrow band's as a multiple of the full band's;
// likewise the processor time of all threads, as a narrow band over a long view is drawn
// by two.
double ProcessorMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
void BandBesideFullBand(benchmark::State &state) {
  const scope::Trace &file = RealCapture(false);
  const auto topHz = static_cast<double>(state.range(0));
  const auto seconds = static_cast<double>(state.range(1));
  QImage image(1280, 800, QImage::Format_RGB32);
  using Clock = std::chrono::steady_clock;
  double narrow = std::numeric_limits<double>::infinity(), full = narrow, narrowCpu = narrow, fullCpu = narrow;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double startCpu = ProcessorMs();
    scope::Render(image, file, {0, seconds, topHz}, scope::kSpectrogram);
    const auto middle = Clock::now();
    const double middleCpu = ProcessorMs();
    scope::Render(image, file, {0, seconds}, scope::kSpectrogram);
    const auto end = Clock::now();
    const double endCpu = ProcessorMs();
    narrow = std::min(narrow, std::chrono::duration<double, std::milli>(middle - start).count());
    full = std::min(full, std::chrono::duration<double, std::milli>(end - middle).count());
    narrowCpu = std::min(narrowCpu, middleCpu - startCpu);
    fullCpu = std::min(fullCpu, endCpu - middleCpu);
  }
  state.counters["ms_narrow"] = narrow;
  state.counters["ms_full_band"] = full;
  state.counters["x_full_band"] = narrow / full;  // 1.3 or less is the aim
  state.counters["x_full_band_cpu"] = narrowCpu / fullCpu;
  state.SetLabel(std::to_string(state.range(0)) + " Hz, " + std::to_string(state.range(1)) + " s");
}
BENCHMARK(BandBesideFullBand)->ArgsProduct({{40000, 4000}, {1, 10, kRealSeconds}})->Unit(benchmark::kMillisecond)->MinTime(2);

// The measurements of a span of the ten minutes: whole blocks from the pyramid, the
// edges from the file.
void LevelsOfASpan(benchmark::State &state) {
  const scope::Trace &file = TenMinutes();
  int64_t first = 12345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scope::MeasureLevels(file, first, file.Samples() - first).rms);
    first = (first * 7 + 1) % (file.Samples() / 2);
  }
}
BENCHMARK(LevelsOfASpan)->Unit(benchmark::kMillisecond);

// The yardstick: the same FFTs, one per column, with nothing drawn.
void BareFfts(benchmark::State &state) {
  const scope::Trace &file = RealCapture(false);
  const scope::Layout layout = scope::Layout::For(QSize(1280, 800));
  const int nfft = scope::FftSize(file, {0, 1}, layout.spectrogram.width(), layout.spectrogram.height());
  dsp::RealFft fft(nfft);
  std::vector<float> in(static_cast<std::size_t>(nfft)), re(static_cast<std::size_t>(nfft / 2 + 1)), im(re.size());
  for (auto _ : state) {
    for (int x = 0; x < layout.spectrogram.width(); ++x) {
      file.Fractions(x * (kTopRate / layout.spectrogram.width()), nfft, in.data());
      fft.Transform(in.data(), re.data(), im.data());
      benchmark::DoNotOptimize(re.data());
      benchmark::DoNotOptimize(im.data());
    }
  }
  state.SetLabel("nfft " + std::to_string(nfft));
}
BENCHMARK(BareFfts)->Unit(benchmark::kMillisecond);

// One poll of the window following a stream at the top rate: a tenth of a second more of
// the chirp, read; the 1 s view moved on by whole columns and drawn, its spectrogram with
// the cache (band 50 kHz, as the window chooses for the chirp), or its spectrum; and, as
// the window does once a second, its measurements. percent_of_a_core is the time per poll
// against the tenth of a second.
void FollowingAStream(benchmark::State &state) {
  const bool spectrum = state.range(0) != 0;
  const std::string path = TempPath("frelisk-scope-bench-stream.wav");
  TARBWave wave;
  GenerateChirp(wave, 27.5, 28160, kTopRate);
  std::vector<uint16_t> stream;
  for (int i = 0; i < 12; ++i) stream.insert(stream.end(), wave.Data(), wave.Data() + wave.Length());
  constexpr std::size_t kPoll = kTopRate / 10;
  board::Capture capture(path);
  capture.Write(kTopRate, stream.data(), kTopRate);
  std::size_t written = kTopRate;
  scope::Trace file;
  file.Open(path);
  file.Refresh();
  QImage image(1280, 800, QImage::Format_RGB32);
  const double column = 1.0 / scope::Layout::For(image.size()).spectrogram.width();
  scope::SpectrogramCache cache;
  int polls = 0;
  scope::Analysis analysis;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    state.PauseTiming();
    if (written + kPoll > stream.size()) written = 0;  // the stream goes round
    capture.Write(kTopRate, stream.data() + written, kPoll);
    written += kPoll;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    file.Refresh();
    scope::View view{0, 1, 50000};
    view.spectrum = spectrum;
    view.from = std::floor((file.Seconds() - 1) / column) * column;
    view.to = view.from + 1;
    if (polls++ % 10 == 0) {  // the window measures once a second
      const auto [first, end] = scope::SamplesOf(file, view.from, view.to);
      analysis = scope::Analyse(file, first, end, view.analysis, scope::kMostPlotted);
    }
    scope::Render(image, file, view, scope::kAllParts, &cache, {&analysis});
    spent += std::chrono::steady_clock::now() - start;
  }
  const double perPoll = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
  state.counters["percent_of_a_core"] = 100 * perPoll / 0.1;
  std::filesystem::remove(path);
}
BENCHMARK(FollowingAStream)->ArgName("spectrum")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(120)->ComputeStatistics("min", Least);

// A live input followed: a writer, standing for the recorder, appends 192 kHz 24-bit
// stereo to the recorder's own file in 20 ms chunks, when a device would deliver them; the
// follower polls as the window does (every tenth of a second: what the file gained read,
// the last second drawn, measured once a second), or, as the plain loop beside it, only
// reads the bytes gained. percent_of_a_core: the follower's thread's CPU time over the
// seconds of input; writer_percent: the writer's.
constexpr unsigned kLiveRate = 192000;
constexpr int kLiveSeconds = 4;
constexpr auto kChunk = std::chrono::milliseconds(20), kWindowPoll = std::chrono::milliseconds(100);

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Writes kLiveSeconds of a 997 Hz tone on both channels in real time; its CPU seconds.
void FeedLive(const std::string &path, std::atomic<int> &phase, double &cpu) {
  const double begun = ThreadCpuSeconds();
  scope::InputFile file;
  std::string why;
  if (!file.Create(path, kLiveRate, {capture::kPcm, 24, 2}, "frelisk input 'bench'; no samples lost", why)) std::fprintf(stderr, "%s\n", why.c_str());
  phase = 1;
  constexpr int kFrames = static_cast<int>(kLiveRate / 50);
  std::vector<unsigned char> chunk(static_cast<std::size_t>(kFrames) * 6);
  const auto start = std::chrono::steady_clock::now();
  int64_t frame = 0;
  for (int k = 0; k < kLiveSeconds * 50; ++k) {
    for (int i = 0; i < kFrames; ++i, ++frame) {
      const auto v = static_cast<int32_t>(std::lround(0.5 * 8388607 * std::sin(2 * M_PI * 997 * static_cast<double>(frame) / kLiveRate)));
      for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 3; ++b) chunk[static_cast<std::size_t>(6 * i + 3 * c + b)] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * b));
    }
    std::this_thread::sleep_until(start + (k + 1) * kChunk);
    file.Append(chunk.data(), chunk.size(), why);
  }
  file.Close(why);
  cpu = ThreadCpuSeconds() - begun;
  phase = 2;
}

void FollowingALiveInput(benchmark::State &state, bool plain) {
  const std::string path = TempPath("frelisk-scope-bench-live.wav");
  QImage image(1280, 800, QImage::Format_RGB32);
  const double column = 1.0 / scope::Layout::For(image.size()).spectrogram.width();
  std::vector<unsigned char> gained(std::size_t{1} << 20);
  for (auto _ : state) {
    std::atomic<int> phase{0};
    double writerCpu = 0;
    std::thread writer(FeedLive, path, std::ref(phase), std::ref(writerCpu));
    while (phase == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double begun = ThreadCpuSeconds();
    scope::Follower follower;
    follower.Open({path, 1});
    scope::SpectrogramCache cache;
    scope::Analysis analysis;
    const int fd = ::open(path.c_str(), O_RDONLY);
    off_t taken = 0;
    uint64_t sum = 0;
    int polls = 0;
    for (auto tick = std::chrono::steady_clock::now(); phase != 3;) {
      if (phase == 2) phase = 3;  // one poll more after the last chunk
      std::this_thread::sleep_until(tick += kWindowPoll);
      if (plain) {
        for (ssize_t n; (n = ::pread(fd, gained.data(), gained.size(), taken)) > 0; taken += n)
          for (ssize_t i = 0; i < n; ++i) sum += gained[static_cast<std::size_t>(i)];
        continue;
      }
      const scope::Follower::Outcome got = follower.Poll(true, int64_t{32} << 20);
      if (got.kind == scope::Follower::Outcome::kReopen) follower.Open({path, 1});
      if (got.kind != scope::Follower::Outcome::kRead) continue;
      const scope::Trace &file = follower.Shown();
      scope::View view = scope::WithFormat({}, file.Format());
      view.from = std::max(0.0, std::floor((file.Seconds() - 1) / column) * column);
      view.to = view.from + 1;
      if (polls++ % 10 == 0) {  // the window measures once a second
        const auto [first, end] = scope::SamplesOf(file, view.from, view.to);
        analysis = scope::Analyse(file, first, end, view.analysis, scope::kMostPlotted);
      }
      scope::Render(image, file, view, scope::kAllParts, &cache, {&analysis});
    }
    const double cpu = ThreadCpuSeconds() - begun;
    ::close(fd);
    writer.join();
    benchmark::DoNotOptimize(sum);
    if (!plain && follower.Shown().Samples() != int64_t{kLiveRate} * kLiveSeconds) state.SkipWithError("the follower did not read the whole input");
    if (plain && taken < static_cast<off_t>(int64_t{kLiveRate} * kLiveSeconds * 6)) state.SkipWithError("the plain loop did not read the whole input");
    state.counters["percent_of_a_core"] = 100 * cpu / kLiveSeconds;
    state.counters["writer_percent"] = 100 * writerCpu / kLiveSeconds;
  }
  std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(FollowingALiveInput, window, false)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(FollowingALiveInput, plain_loop, true)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Least);

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Stored stored : {Stored::k16, Stored::k24, Stored::kFloat}) std::filesystem::remove(PageCacheCapture(stored));
}
