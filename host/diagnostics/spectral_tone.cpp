#include "host/diagnostics/spectral_tone.h"

#include "host/diagnostics/real_fft.h"

#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

namespace tessic::diagnostics {
namespace {

// One transform per length and thread, made at its first use and kept:
// making one costs about as much as running it at these lengths.
real_fft& transform_of_length(std::size_t n) {
  thread_local std::map<std::size_t, std::unique_ptr<real_fft>> transforms;
  auto& t = transforms[n];
  if (!t) t = std::make_unique<real_fft>(n);
  return *t;
}

// Tukey window, a quarter of it in cosine tapers: nearly the plain sum's
// noise (the least for an amplitude), with edges soft enough that a tone
// 100 Hz away leaks little into a 10 ms frame.
std::vector<double> make_taper(std::size_t n) {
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

// The window of each length and thread, made once: the measurements of one
// burst ask for the same few lengths many times.
const std::vector<double>& taper(std::size_t n) {
  thread_local std::map<std::size_t, std::vector<double>> windows;
  auto& w = windows[n];
  if (w.size() != n) w = make_taper(n);
  return w;
}

// |sum w x e^{-j omega n}| at one frequency.
double windowed_magnitude(std::span<const double> x, const std::vector<double>& w, double hz) {
  const double omega = 2.0 * std::numbers::pi * hz / kRate;
  // Rotating phasor, renormalised now and then so that rounding does not build up.
  const std::complex<double> step = std::polar(1.0, -omega);
  std::complex<double> rot(1.0, 0.0);
  std::complex<double> sum(0.0, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += x[i] * w[i] * rot;
    rot *= step;
    if ((i & 255) == 255) rot /= std::abs(rot);
  }
  return std::abs(sum);
}

}  // namespace

double mean_square(std::span<const double> x) {
  if (x.empty()) return 0.0;
  double s = 0.0;
  for (const double v : x) s += v * v;
  return s / static_cast<double>(x.size());
}

double amplitude_dbm0(double amplitude) {
  if (!(amplitude > 0.0)) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(amplitude / 32768.0) + 3.14;
}

double power_dbm0(double ms) { return ms > 0.0 ? amplitude_dbm0(std::sqrt(2.0 * ms)) : amplitude_dbm0(0.0); }

double tone_amplitude(std::span<const double> x, double hz) {
  if (x.empty()) return 0.0;
  const auto& w = taper(x.size());
  double wsum = 0.0;
  for (const double v : w) wsum += v;
  return 2.0 * windowed_magnitude(x, w, hz) / wsum;
}

std::optional<tone_estimate> strongest_tone(std::span<const double> x, double lo_hz, double hi_hz) {
  if (x.size() < 16 || !(hi_hz > lo_hz) || lo_hz < 0.0 || hi_hz > kRate / 2) return std::nullopt;
  const auto& w = taper(x.size());
  double wsum = 0.0;
  for (const double v : w) wsum += v;

  // Zero-padded four times at least: bins a quarter of the window's resolution.
  std::size_t n = 256;
  while (n < 4 * x.size()) n *= 2;
  real_fft& fft = transform_of_length(n);
  std::vector<double> in(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) in[i] = x[i] * w[i];
  std::vector<std::complex<double>> out(fft.bins());
  fft.transform(in, out);

  const double bin_hz = kRate / static_cast<double>(n);
  const auto lo = static_cast<std::size_t>(std::ceil(lo_hz / bin_hz));
  const auto hi = std::min(static_cast<std::size_t>(std::floor(hi_hz / bin_hz)), n / 2);
  if (lo > hi) return std::nullopt;
  std::size_t best = lo;
  double best_mag = -1.0;
  for (std::size_t k = lo; k <= hi; ++k) {
    const double m = std::abs(out[k]);
    if (m > best_mag) {
      best_mag = m;
      best = k;
    }
  }
  // Golden-section search for the maximum within a bin either side.
  double a = std::max(lo_hz, (static_cast<double>(best) - 1.0) * bin_hz);
  double b = std::min(hi_hz, (static_cast<double>(best) + 1.0) * bin_hz);
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = windowed_magnitude(x, w, c), fd = windowed_magnitude(x, w, d);
  while (b - a > 1e-4) {
    if (fc > fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - g * (b - a);
      fc = windowed_magnitude(x, w, c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + g * (b - a);
      fd = windowed_magnitude(x, w, d);
    }
  }
  const double hz = (a + b) / 2.0;
  return tone_estimate{hz, 2.0 * windowed_magnitude(x, w, hz) / wsum};
}

}  // namespace tessic::diagnostics
