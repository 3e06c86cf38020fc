// The host's FFT against the transform written out as its sum, in double
// precision, for lengths the diagnostics and the report use and a few odd
// factorisations; and the sizes it refuses.
#include "host/diagnostics/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using tessic::diagnostics::real_fft;

std::vector<std::complex<double>> plain_dft(const std::vector<double>& x, std::size_t n) {
  std::vector<std::complex<double>> out(n / 2 + 1);
  for (std::size_t k = 0; k < out.size(); ++k)
    for (std::size_t i = 0; i < x.size(); ++i)
      out[k] += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(i * k % n) / static_cast<double>(n));
  return out;
}

struct fft_case {
  std::size_t n;
  std::size_t samples;  // fewer than n: zero-padded
};

class RealFft : public testing::TestWithParam<fft_case> {};

TEST_P(RealFft, MatchesThePlainSumWithinSinglePrecision) {
  const auto [n, samples] = GetParam();
  std::mt19937 rng(static_cast<unsigned>(n * 31 + samples));
  std::uniform_real_distribution<double> noise(-3000.0, 3000.0);
  std::vector<double> x(samples);
  for (std::size_t i = 0; i < samples; ++i)
    x[i] = 20000.0 * std::sin(2.0 * std::numbers::pi * 1200.0 * static_cast<double>(i) / 8000.0) + noise(rng);
  real_fft fft(n);
  ASSERT_EQ(fft.size(), n);
  ASSERT_EQ(fft.bins(), n / 2 + 1);
  std::vector<std::complex<double>> out(fft.bins());
  fft.transform(x, out);
  const auto want = plain_dft(x, n);
  // Full scale of a bin: every sample at 32768 in phase.
  const double scale = 32768.0 * static_cast<double>(samples);
  double worst = 0.0;
  for (std::size_t k = 0; k < out.size(); ++k) worst = std::max(worst, std::abs(out[k] - want[k]) / scale);
  EXPECT_LT(worst, 1e-6) << "n " << n;  // about -120 dB of full scale
  // Running again on the same object gives the same bits.
  std::vector<std::complex<double>> again(fft.bins());
  fft.transform(x, again);
  EXPECT_EQ(again, out);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RealFft,
                         testing::Values(fft_case{2, 2}, fft_case{6, 6}, fft_case{90, 90}, fft_case{256, 256},
                                         fft_case{256, 100}, fft_case{1024, 200}, fft_case{4096, 1000},
                                         fft_case{2 * 3 * 5 * 7 * 11, 400}));

TEST(RealFftSizes, RefusesOddOrTinyLengthsAndWrongSpans) {
  for (const std::size_t n : {0u, 1u, 3u, 255u}) EXPECT_THROW(real_fft{n}, std::invalid_argument) << n;
  real_fft fft(8);
  std::vector<double> too_long(9, 0.0);
  std::vector<std::complex<double>> out(fft.bins()), short_out(fft.bins() - 1);
  EXPECT_THROW(fft.transform(too_long, out), std::invalid_argument);
  EXPECT_THROW(fft.transform(std::vector<double>(8, 0.0), short_out), std::invalid_argument);
}

}  // namespace
