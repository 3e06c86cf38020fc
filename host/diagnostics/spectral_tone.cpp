#include "host/diagnostics/spectral_tone.h"

#include "host/diagnostics/fftw_planner.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <vector>

namespace tessic::diagnostics {
namespace {

// FFTW's planner is not thread-safe (its execution is), and planning costs
// far more than a transform of these sizes: one plan per size, made once
// under the process's planner lock and kept, executed on each call's own
// buffers (FFTW's new-array execution; fftw_malloc gives every buffer the
// plan's alignment).
class plan_cache {
 public:
  fftw_plan get(std::size_t n) {
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    auto& p = plans_[n];
    if (!p) {
      double* in = static_cast<double*>(fftw_malloc(sizeof(double) * n));
      auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
      if (in && out) p = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
      fftw_free(in);
      fftw_free(out);
    }
    return p;
  }
  // At exit, when no thread plans any more (the lock may be gone by then).
  ~plan_cache() {
    for (auto& [n, p] : plans_)
      if (p) fftw_destroy_plan(p);
  }

 private:
  std::map<std::size_t, fftw_plan> plans_;
};

plan_cache& plans() {
  static plan_cache cache;
  return cache;
}

struct fftw_buffers {
  double* in = nullptr;
  fftw_complex* out = nullptr;
  explicit fftw_buffers(std::size_t n)
      : in(static_cast<double*>(fftw_malloc(sizeof(double) * n))),
        out(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)))) {}
  ~fftw_buffers() {
    fftw_free(in);
    fftw_free(out);
  }
  fftw_buffers(const fftw_buffers&) = delete;
  fftw_buffers& operator=(const fftw_buffers&) = delete;
};

// Tukey window, a quarter of it in cosine tapers: nearly the plain sum's
// noise (the least for an amplitude), with edges soft enough that a tone
// 100 Hz away leaks little into a 10 ms frame.
std::vector<double> taper(std::size_t n) {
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
  const auto w = taper(x.size());
  double wsum = 0.0;
  for (const double v : w) wsum += v;
  return 2.0 * windowed_magnitude(x, w, hz) / wsum;
}

std::optional<tone_estimate> strongest_tone(std::span<const double> x, double lo_hz, double hi_hz) {
  if (x.size() < 16 || !(hi_hz > lo_hz) || lo_hz < 0.0 || hi_hz > kRate / 2) return std::nullopt;
  const auto w = taper(x.size());
  double wsum = 0.0;
  for (const double v : w) wsum += v;

  // Zero-padded four times at least: bins a quarter of the window's resolution.
  std::size_t n = 256;
  while (n < 4 * x.size()) n *= 2;
  const fftw_plan plan = plans().get(n);
  fftw_buffers fft(n);
  if (!plan || !fft.in || !fft.out) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) fft.in[i] = i < x.size() ? x[i] * w[i] : 0.0;
  fftw_execute_dft_r2c(plan, fft.in, fft.out);

  const double bin_hz = kRate / static_cast<double>(n);
  const auto lo = static_cast<std::size_t>(std::ceil(lo_hz / bin_hz));
  const auto hi = std::min(static_cast<std::size_t>(std::floor(hi_hz / bin_hz)), n / 2);
  if (lo > hi) return std::nullopt;
  std::size_t best = lo;
  double best_mag = -1.0;
  for (std::size_t k = lo; k <= hi; ++k) {
    const double m = std::hypot(fft.out[k][0], fft.out[k][1]);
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
