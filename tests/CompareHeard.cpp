// Whether a recording of the board's monitor holds the board's capture whole: the two
// at one rate, the capture found in the recording to a fraction of a sample, both
// limited to the band the monitor passes (50 Hz to 18 kHz at 48 kHz). Whole means a
// correlation of at least 0.99 over the capture's span, at least 0.95 in each 50 ms
// block of it, and no more than the capture's last 10 ms missing.
//
//   compare_heard CAPTURE.wav HEARD.wav
//
// Prints the figures in one line; exit status 0 whole, 1 not, 2 a file that cannot be
// compared.
#include <kiss_fftr.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kWhole = 0.99, kBlockWhole = 0.95, kBlockSeconds = 0.05, kEndSeconds = 0.01;
constexpr double kLowHz = 50, kHighHz = 18000;

struct Sound {
  int rate = 0;
  std::vector<double> x;  // the first channel
};

bool Read(const char *path, Sound &sound) {
  SF_INFO info{};
  SNDFILE *file = sf_open(path, SFM_READ, &info);
  if (!file) {
    std::fprintf(stderr, "compare_heard: %s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  std::vector<double> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_double(file, frames.data(), info.frames);
  sf_close(file);
  sound.rate = info.samplerate;
  for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(info.channels)) sound.x.push_back(frames[i]);
  return true;
}

using Spectrum = std::vector<std::complex<float>>;

// Real transforms of one size, the inverse scaled back.
class Transform {
public:
  explicit Transform(std::size_t n)
      : n_(n), forward_(kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr)),
        inverse_(kiss_fftr_alloc(static_cast<int>(n), 1, nullptr, nullptr)) {}
  ~Transform() {
    kiss_fftr_free(forward_);
    kiss_fftr_free(inverse_);
  }
  Transform(const Transform &) = delete;
  Transform &operator=(const Transform &) = delete;

  Spectrum Forward(const std::vector<double> &x) const {
    std::vector<float> in(n_, 0.0f);
    std::copy(x.begin(), x.begin() + static_cast<long>(std::min(x.size(), n_)), in.begin());
    Spectrum out(n_ / 2 + 1);
    kiss_fftr(forward_, in.data(), reinterpret_cast<kiss_fft_cpx *>(out.data()));
    return out;
  }
  std::vector<double> Inverse(const Spectrum &spectrum) const {
    std::vector<float> out(n_);
    kiss_fftri(inverse_, reinterpret_cast<const kiss_fft_cpx *>(spectrum.data()), out.data());
    std::vector<double> x(out.begin(), out.end());
    for (double &v : x) v /= static_cast<double>(n_);
    return x;
  }

private:
  std::size_t n_;
  kiss_fftr_cfg forward_, inverse_;
};

double Correlation(const std::vector<double> &a, const std::vector<double> &b, std::size_t from, std::size_t to) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = from; i < to; ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: compare_heard CAPTURE.wav HEARD.wav\n");
    return 2;
  }
  Sound capture, heard;
  if (!Read(argv[1], capture) || !Read(argv[2], heard)) return 2;
  if (capture.rate != heard.rate || capture.x.size() < 2 || heard.x.size() < 2) {
    std::fprintf(stderr, "compare_heard: %d Hz and %d Hz, %zu and %zu samples: nothing to compare\n", capture.rate,
                 heard.rate, capture.x.size(), heard.x.size());
    return 2;
  }
  const double rate = capture.rate;
  std::size_t n = 1;
  while (n < capture.x.size() + heard.x.size()) n *= 2;
  const Transform transform(n);
  Spectrum c = transform.Forward(capture.x), h = transform.Forward(heard.x);
  for (std::size_t f = 0; f < c.size(); ++f) {
    const double hz = static_cast<double>(f) * rate / static_cast<double>(n);
    if (hz < kLowHz || hz > kHighHz) c[f] = h[f] = 0;
  }

  // The capture's start in the recording: the peak of their cross-correlation, and a
  // parabola through it and its neighbours.
  Spectrum cross(c.size());
  for (std::size_t f = 0; f < c.size(); ++f) cross[f] = h[f] * std::conj(c[f]);
  const std::vector<double> r = transform.Inverse(cross);
  const auto peak = static_cast<std::size_t>(std::max_element(r.begin() + 1, r.begin() + static_cast<long>(heard.x.size())) - r.begin());
  const double below = r[peak - 1], at = r[peak], above = r[peak + 1];
  const double curvature = below - 2 * at + above;
  const double lag = static_cast<double>(peak) + (curvature < 0 ? 0.5 * (below - above) / curvature : 0);

  // The capture moved there by a fraction of a sample too, a phase turn in each bin.
  for (std::size_t f = 0; f < c.size(); ++f)
    c[f] *= std::polar(1.0f, static_cast<float>(-2 * M_PI * static_cast<double>(f) * lag / static_cast<double>(n)));
  const std::vector<double> moved = transform.Inverse(c), band = transform.Inverse(h);

  const auto from = static_cast<std::size_t>(std::lround(lag)), to = from + capture.x.size();
  const double whole = Correlation(moved, band, from, to);
  const auto block = static_cast<std::size_t>(kBlockSeconds * rate);
  double lowest = 1;
  std::size_t lowestAt = from;
  for (std::size_t b = from; b + block <= to; b += block)
    if (const double k = Correlation(moved, band, b, b + block); k < lowest) {
      lowest = k;
      lowestAt = b;
    }

  // How much of the capture's end is not heard: the 1 ms pieces at the end of the span
  // in which the heard band carries less than half the capture's level there, relative
  // to the two levels over the whole span.
  const auto Level = [](const std::vector<double> &x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
  };
  const double gain = Level(band, from, to) / Level(moved, from, to);
  const auto piece = static_cast<std::size_t>(rate / 1000);
  std::size_t heardTo = from;
  for (std::size_t b = to; b >= from + piece && heardTo == from; b -= piece)
    if (Level(band, b - piece, b) >= 0.5 * gain * Level(moved, b - piece, b)) heardTo = b;
  const double missingMs = static_cast<double>(to - heardTo) / rate * 1000;

  const bool isWhole = whole >= kWhole && lowest >= kBlockWhole && missingMs <= kEndSeconds * 1000;
  std::printf("%s: the capture at %.2f samples; correlation %.4f, lowest 50 ms block %.4f (at %.2f s), its last "
              "%.0f ms not heard\n",
              isWhole ? "whole" : "NOT WHOLE", lag, whole, lowest, (static_cast<double>(lowestAt) - lag) / rate, missingMs);
  return isWhole ? 0 : 1;
}
