// The scope's transform against its definition, without Qt.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "Fft.h"

namespace {

using namespace dsp;

// Every bin of the transform against the sum that defines it, worked in long double, for
// noise and a tone between bins, at each size from the smallest to the scope's largest.
TEST(RealFftTest, OnlyPowersOfTwoAreTaken) {
  for (const int n : {-4, 0, 1, 2, 3, 6, 1000}) EXPECT_THROW(dsp::RealFft{n}, std::invalid_argument) << n;
}

// Bins of the transform of n samples (noise, and from 64 points on a sine in every other
// one) against their defining sums in long double, within a tolerance of relative
// rounding `unit`: rounding grows with log n, the bins' typical size with the square
// root of n. Of the larger sizes, 2^21 / n bins (16 at least) spread over the band, and the last.
template <typename T> void ExpectEveryBinTheSumThatDefinesIt(int n, double unit) {
  std::mt19937 random(static_cast<unsigned>(n));
  std::uniform_real_distribution<T> noise(-1, 1);
  std::vector<T> in(static_cast<std::size_t>(n));
  for (std::size_t j = 0; j < in.size(); ++j) in[j] = j % 2 == 0 && n >= 64 ? std::sin(T{0.3} * static_cast<T>(j)) : noise(random);
  std::vector<T> re(static_cast<std::size_t>(n / 2 + 1)), im(re.size());
  dsp::BasicRealFft<T> fft(n);
  fft.Transform(in.data(), re.data(), im.data());
  // cos and sin of -2 pi j / n, those of a coarse and a fine angle added: j = c F + f.
  constexpr int kFine = 1024;
  std::vector<long double> fineCos(kFine), fineSin(kFine), cosine(in.size()), sine(in.size());
  for (int f = 0; f < kFine; ++f) {
    fineCos[static_cast<std::size_t>(f)] = std::cos(-2 * static_cast<long double>(M_PI) * f / n);
    fineSin[static_cast<std::size_t>(f)] = std::sin(-2 * static_cast<long double>(M_PI) * f / n);
  }
  for (int c = 0; c * kFine < n; ++c) {
    const long double coarseCos = std::cos(-2 * static_cast<long double>(M_PI) * c * kFine / n);
    const long double coarseSin = std::sin(-2 * static_cast<long double>(M_PI) * c * kFine / n);
    for (int f = 0; f < kFine && c * kFine + f < n; ++f) {
      const auto j = static_cast<std::size_t>(c * kFine + f), at = static_cast<std::size_t>(f);
      cosine[j] = coarseCos * fineCos[at] - coarseSin * fineSin[at];
      sine[j] = coarseSin * fineCos[at] + coarseCos * fineSin[at];
    }
  }
  const double tolerance = unit * std::sqrt(n) * std::log2(n);
  const int step = std::max(1, n / 2 / std::max(16, (1 << 21) / n)) | (n > 2048 ? 1 : 0);  // odd: bins of every residue
  for (int k = 0; k <= n / 2; k = k < n / 2 ? std::min(k + step, n / 2) : n) {
    long double r = 0, i = 0;
    for (int j = 0; j < n; ++j) {
      const auto angle = static_cast<std::size_t>((static_cast<int64_t>(j) * k) % n);
      r += in[static_cast<std::size_t>(j)] * cosine[angle];
      i += in[static_cast<std::size_t>(j)] * sine[angle];
    }
    ASSERT_NEAR(re[static_cast<std::size_t>(k)], static_cast<double>(r), tolerance) << "n " << n << ", bin " << k;
    ASSERT_NEAR(im[static_cast<std::size_t>(k)], static_cast<double>(i), tolerance) << "n " << n << ", bin " << k;
  }
}

TEST(RealFftTest, EveryBinIsTheSumThatDefinesIt) {
  for (int n = 4; n <= 16384; n *= 2) ExpectEveryBinTheSumThatDefinesIt<float>(n, 2e-6);
  for (int n = 4; n <= 1 << 20; n *= 2) ExpectEveryBinTheSumThatDefinesIt<double>(n, 4e-15);
}

} // namespace
