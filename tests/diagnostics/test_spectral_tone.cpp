// The tone measurements against the plain form of the same arithmetic,
// to the bit: one transform per stretch and band, the peak search one
// point a step, each frequency's windowed sum on its own with std::complex.
// The spectrum shared by several bands, the look-ahead of the search and
// the frequencies summed side by side must change none of the results.
#include "host/diagnostics/real_fft.h"
#include "host/diagnostics/spectral_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

namespace {

using namespace tessic::diagnostics;

std::vector<double> plain_taper(std::size_t n) {
  std::vector<double> w(n, 1.0);
  const std::size_t edge = n / 8;
  for (std::size_t i = 0; i < edge; ++i) {
    const double v =
        0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(edge));
    w[i] = v;
    w[n - 1 - i] = v;
  }
  return w;
}

// Correlates the tapered samples with a phasor turning at hz. Needs w at least as long as x. The
// order of the products and sums decides the last bits, so a reordering here can break the exact
// comparisons.
double plain_magnitude(const std::vector<double>& x, const std::vector<double>& w, double hz) {
  const double omega = 2.0 * std::numbers::pi * hz / kRate;
  const std::complex<double> step = std::polar(1.0, -omega);
  std::complex<double> rot(1.0, 0.0), sum(0.0, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += x[i] * w[i] * rot;
    rot *= step;
    // Repeated multiplication lets the phasor's length drift from 1, so it is scaled back after
    // every 256 samples.
    if ((i & 255) == 255) rot /= std::abs(rot);
  }
  return std::abs(sum);
}

// Added from first to last, since another order may round differently.
double plain_sum(const std::vector<double>& w) {
  double s = 0.0;
  for (const double v : w) s += v;
  return s;
}

std::optional<tone_estimate> plain_strongest(const std::vector<double>& x, double lo_hz, double hi_hz) {
  // Written as a negated comparison, so a NaN limit is refused along with empty and inverted
  // bands.
  if (x.size() < 16 || !(hi_hz > lo_hz) || lo_hz < 0.0 || hi_hz > kRate / 2) return std::nullopt;
  const auto w = plain_taper(x.size());
  // Padding to at least four times the length puts the bins closer together than the stretch alone
  // would: 160 samples give n = 1024, 1001 give 4096.
  std::size_t n = 256;
  while (n < 4 * x.size()) n *= 2;
  real_fft fft(n);
  std::vector<double> in(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) in[i] = x[i] * w[i];
  std::vector<std::complex<double>> out(fft.bins());
  fft.transform(in, out);
  const double bin_hz = kRate / static_cast<double>(n);
  const auto lo = static_cast<std::size_t>(std::ceil(lo_hz / bin_hz));
  const auto hi = std::min(static_cast<std::size_t>(std::floor(hi_hz / bin_hz)), n / 2);
  // A narrow band can fall between bins: at 31.25 Hz a bin, 1001 to 1030 Hz gives lo 33 and hi 32.
  if (lo > hi) return std::nullopt;
  std::size_t best = lo;
  // Starting below zero lets the first bin win even in an all-zero spectrum; on a tie the lower
  // bin stays.
  double best_mag = -1.0;
  for (std::size_t k = lo; k <= hi; ++k)
    if (std::abs(out[k]) > best_mag) {
      best_mag = std::abs(out[k]);
      best = k;
    }
  // The search bracket is one bin either side of the best, cut to the band so the result cannot
  // leave it.
  double a = std::max(lo_hz, (static_cast<double>(best) - 1.0) * bin_hz);
  double b = std::min(hi_hz, (static_cast<double>(best) + 1.0) * bin_hz);
  // The golden ratio's inverse, about 0.618. With it one inner point of each bracket lands on an
  // inner point of the next, so a step costs one new sum instead of two.
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = plain_magnitude(x, w, c), fd = plain_magnitude(x, w, d);
  // A bracket of 15.625 Hz, two bins at n = 1024 and 8000 samples a second, takes about 25 steps
  // to get this narrow.
  while (b - a > 1e-4) {
    if (fc > fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - g * (b - a);
      fc = plain_magnitude(x, w, c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + g * (b - a);
      fd = plain_magnitude(x, w, d);
    }
  }
  const double hz = (a + b) / 2.0;
  // A sine of peak A correlates to about A / 2 times the sum of the weights, hence the doubling
  // and the division.
  return tone_estimate{hz, 2.0 * plain_magnitude(x, w, hz) / plain_sum(w)};
}

double plain_amplitude(const std::vector<double>& x, double hz) {
  // With no samples the weights sum to zero and the division would give NaN.
  if (x.empty()) return 0.0;
  const auto w = plain_taper(x.size());
  return 2.0 * plain_magnitude(x, w, hz) / plain_sum(w);
}

struct stretch_case {
  const char* name;
  std::size_t samples;
  double hz1, hz2;  // tones of peak 5200 and 3700 (0 Hz: a constant)
  double noise;     // peak of uniform noise
};

// The seed depends only on the length, so each case repeats exactly. With both tones at 0 Hz the
// constant part is 1536.7 + 3297.5, which rounds to 4834 when there is no noise.
std::vector<double> make_stretch(const stretch_case& c) {
  std::mt19937 rng(static_cast<unsigned>(c.samples * 7 + 1));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(c.samples);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    x[i] = std::round(5200.0 * std::sin(2.0 * std::numbers::pi * c.hz1 * t + 0.3) +
                      3700.0 * std::sin(2.0 * std::numbers::pi * c.hz2 * t + 1.1) + c.noise * u(rng));
  }
  return x;
}

// Bands the measurements ask for, and a few edges: one bin wide, the top of
// the band, a band between two bins, an empty and an inverted one.
constexpr double kBands[][2] = {{1100.0, 1420.0}, {1600.0, 1800.0}, {2170.0, 2230.0}, {1170.0, 1230.0},
                                {669.12, 724.88},  {1160.64, 1257.36}, {3990.0, 4000.0}, {1000.0, 1000.5},
                                {1500.0, 1500.0},  {1800.0, 1600.0}};

class SpectralTone : public testing::TestWithParam<stretch_case> {};

TEST_P(SpectralTone, SameBitsAsThePlainMeasurement) {
  const auto x = make_stretch(GetParam());
  // Built once and asked for each band in turn, so a query that disturbed the shared spectrum
  // would show in a later band.
  const tone_spectrum shared(x);
  for (const auto& band : kBands) {
    SCOPED_TRACE(testing::Message() << band[0] << "-" << band[1] << " Hz");
    const auto want = plain_strongest(x, band[0], band[1]);
    const auto alone = strongest_tone(x, band[0], band[1]);
    const auto from_shared = shared.strongest(band[0], band[1]);
    ASSERT_EQ(want.has_value(), alone.has_value());
    ASSERT_EQ(want.has_value(), from_shared.has_value());
    // Both sides refused the band, so there is no estimate to read.
    if (!want) continue;
    EXPECT_EQ(want->hz, alone->hz);
    EXPECT_EQ(want->amplitude, alone->amplitude);
    EXPECT_EQ(want->hz, from_shared->hz);
    EXPECT_EQ(want->amplitude, from_shared->amplitude);
  }
  for (const double hz : {697.0, 1209.0, 1200.0, 1700.0, 2200.0, 3999.0}) {
    SCOPED_TRACE(testing::Message() << hz << " Hz");
    const double want = plain_amplitude(x, hz);
    EXPECT_EQ(want, tone_amplitude(x, hz));
    // The frequency is tried in both places of the pair with a different partner, so neither place
    // nor neighbour may alter its bits.
    EXPECT_EQ(want, tone_amplitude_pair(x, {hz, 941.0})[0]);
    EXPECT_EQ(want, tone_amplitude_pair(x, {1336.0, hz})[1]);
  }
}

// Lengths 15 and 16 lie either side of the shortest stretch the peak search accepts; 4000 samples
// pass the phasor's rescaling 15 times.
INSTANTIATE_TEST_SUITE_P(
    Stretches, SpectralTone,
    testing::Values(stretch_case{"too_short", 15, 1200.0, 0.0, 100.0}, stretch_case{"shortest", 16, 1200.0, 0.0, 100.0},
                    stretch_case{"key_frame", 160, 697.0, 1209.0, 300.0}, stretch_case{"mark_reference", 320, 1200.0, 0.0, 200.0},
                    stretch_case{"odd_length", 1001, 1300.0, 2100.0, 500.0}, stretch_case{"seizure", 1920, 1700.0 - 600.0, 1700.0 + 600.0, 800.0},
                    stretch_case{"past_256_samples_of_renormalising", 4000, 2200.0, 1200.0, 50.0},
                    stretch_case{"direct_current_only", 640, 0.0, 0.0, 0.0}, stretch_case{"noise_only", 800, 0.0, 0.0, 3000.0}),
    [](const testing::TestParamInfo<stretch_case>& i) { return std::string(i.param.name); });

TEST(SpectralTone, EmptyStretchHasNoAmplitude) {
  EXPECT_EQ(tone_amplitude({}, 1200.0), 0.0);
  const auto pair = tone_amplitude_pair({}, {697.0, 1209.0});
  EXPECT_EQ(pair[0], 0.0);
  EXPECT_EQ(pair[1], 0.0);
}

}  // namespace
