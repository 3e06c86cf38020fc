#include "host/diagnostics/spectral_tone.h"

#include "host/diagnostics/real_fft.h"

#include <cmath>
#include <array>
#include <complex>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <utility>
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

// The window of each length and thread and its sum, made once: the
// measurements of one burst ask for the same few lengths many times.
struct window {
  std::vector<double> w;
  double sum = 0.0;
};
const window& taper(std::size_t n) {
  thread_local std::map<std::size_t, window> windows;
  auto& w = windows[n];
  if (w.w.size() != n) {
    w.w = make_taper(n);
    w.sum = 0.0;
    for (const double v : w.w) w.sum += v;
  }
  return w;
}

// |sum x_i e^{-j omega i}| at one frequency, x_i = at(i) for i < n (the
// windowed samples). The phasor turns by one complex product a sample,
// written out as the compiler forms it (the same bits, without its check
// for infinities, which cannot arise: both factors stay near the unit
// circle), renormalised now and then so that rounding does not build up.
// N frequencies in one pass over the samples: each its own phasor and sums,
// the same operations in the same order as on its own, side by side (each
// is a chain of dependent products; several fill the processor's lanes).
struct phasor_sum {
  double sr = 1.0, si = 0.0;  // the step a sample
  double rr = 1.0, ri = 0.0;  // the phasor
  double sum_r = 0.0, sum_i = 0.0;
  explicit phasor_sum(double hz) {
    const double omega = 2.0 * std::numbers::pi * hz / kRate;
    const std::complex<double> step = std::polar(1.0, -omega);
    sr = step.real();
    si = step.imag();
  }
  void add(double v, std::size_t i) {
    sum_r += v * rr;
    sum_i += v * ri;
    const double r = rr * sr - ri * si;
    ri = rr * si + ri * sr;
    rr = r;
    if ((i & 255) == 255) {
      const std::complex<double> rot = std::complex<double>(rr, ri) / std::abs(std::complex<double>(rr, ri));
      rr = rot.real();
      ri = rot.imag();
    }
  }
  double magnitude() const { return std::abs(std::complex<double>(sum_r, sum_i)); }
};

template <std::size_t N, class Sample>
std::array<double, N> windowed_magnitudes(std::size_t n, Sample at, const std::array<double, N>& hz) {
  std::array<phasor_sum, N> p = [&]<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<phasor_sum, N>{phasor_sum(hz[K])...};
  }(std::make_index_sequence<N>());
  for (std::size_t i = 0; i < n; ++i) {
    const double v = at(i);
#pragma GCC unroll 4
    for (auto& q : p) q.add(v, i);
  }
  std::array<double, N> m{};
  for (std::size_t k = 0; k < N; ++k) m[k] = p[k].magnitude();
  return m;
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
  return 2.0 * windowed_magnitudes<1>(x.size(), [&](std::size_t i) { return x[i] * w.w[i]; }, {hz})[0] / w.sum;
}

std::array<double, 2> tone_amplitude_pair(std::span<const double> x, const std::array<double, 2>& hz) {
  if (x.empty()) return {0.0, 0.0};
  const auto& w = taper(x.size());
  const auto m = windowed_magnitudes<2>(x.size(), [&](std::size_t i) { return x[i] * w.w[i]; }, hz);
  return {2.0 * m[0] / w.sum, 2.0 * m[1] / w.sum};
}

tone_spectrum::tone_spectrum(std::span<const double> x) {
  if (x.size() < 16) return;
  const auto& w = taper(x.size());
  wsum_ = w.sum;
  // Zero-padded four times at least: bins a quarter of the window's resolution.
  n_ = 256;
  while (n_ < 4 * x.size()) n_ *= 2;
  real_fft& fft = transform_of_length(n_);
  windowed_.resize(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) windowed_[i] = x[i] * w.w[i];
  bins_.resize(fft.bins());
  fft.transform(windowed_, bins_);
}

std::optional<tone_estimate> strongest_tone(std::span<const double> x, double lo_hz, double hi_hz) {
  if (x.size() < 16 || !(hi_hz > lo_hz) || lo_hz < 0.0 || hi_hz > kRate / 2) return std::nullopt;
  return tone_spectrum(x).strongest(lo_hz, hi_hz);
}

std::optional<tone_estimate> tone_spectrum::strongest(double lo_hz, double hi_hz) const {
  if (n_ == 0 || !(hi_hz > lo_hz) || lo_hz < 0.0 || hi_hz > kRate / 2) return std::nullopt;
  const std::size_t n = n_;
  const auto& out = bins_;
  const auto magnitudes = [this]<std::size_t N>(const std::array<double, N>& hz) {
    return windowed_magnitudes<N>(windowed_.size(), [this](std::size_t i) { return windowed_[i]; }, hz);
  };
  // The search below evaluates one point a step, the next chosen by the
  // last comparison. Each pass over the samples evaluates the next step's
  // point and both points the step after it may take, and the steps then
  // take their values from these (the points are formed by the same
  // arithmetic, so they match to the bit; one of the two is not used).
  std::array<double, 3> known_hz{}, known{};
  std::size_t known_count = 0;
  const auto magnitude = [&](double hz) {
    for (std::size_t k = 0; k < known_count; ++k)
      if (known_hz[k] == hz) return known[k];
    return magnitudes(std::array<double, 1>{hz})[0];
  };
  const double wsum = wsum_;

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
  const auto first = magnitudes(std::array<double, 2>{c, d});
  double fc = first[0], fd = first[1];
  // One step of the search: the bracket narrowed to the side of the larger
  // value and its new inner point (whose value is still to come).
  const auto step = [g](bool left, double& a_, double& b_, double& c_, double& d_) {
    if (left) {
      b_ = d_;
      d_ = c_;
      c_ = b_ - g * (b_ - a_);
      return c_;
    }
    a_ = c_;
    c_ = d_;
    d_ = a_ + g * (b_ - a_);
    return d_;
  };
  while (b - a > 1e-4) {
    // Look ahead: the point of this step, then those of the next either way.
    double a1 = a, b1 = b, c1 = c, d1 = d;
    const double p1 = step(fc > fd, a1, b1, c1, d1);
    if (b1 - a1 > 1e-4) {
      double a2 = a1, b2 = b1, c2 = c1, d2 = d1;
      const double p2l = step(true, a2, b2, c2, d2);
      a2 = a1, b2 = b1, c2 = c1, d2 = d1;
      const double p2r = step(false, a2, b2, c2, d2);
      known_hz = {p1, p2l, p2r};
      known = magnitudes(known_hz);
      known_count = 3;
    } else {
      known_count = 0;
    }
    for (int twice = 0; twice < 2 && b - a > 1e-4; ++twice) {
      if (fc > fd) {
        b = d;
        d = c;
        fd = fc;
        c = b - g * (b - a);
        fc = magnitude(c);
      } else {
        a = c;
        c = d;
        fc = fd;
        d = a + g * (b - a);
        fd = magnitude(d);
      }
    }
  }
  const double hz = (a + b) / 2.0;
  return tone_estimate{hz, 2.0 * magnitude(hz) / wsum};
}

}  // namespace tessic::diagnostics
