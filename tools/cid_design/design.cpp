#include "tools/cid_design/design.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace tessic::cid_design {
namespace {

constexpr double kPi = std::numbers::pi;

double omega(double hz) { return 2.0 * kPi * hz / kSampleRate; }

// Zeroth-order modified Bessel function of the first kind (power series).
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 60; ++k) {
    term *= q / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

double window_value(const window_shape& w, int n, int taps) {
  const double x = static_cast<double>(n) / static_cast<double>(taps - 1);  // 0..1
  switch (w.kind) {
    case window_kind::rectangular: return 1.0;
    case window_kind::hann: return 0.5 - 0.5 * std::cos(2.0 * kPi * x);
    case window_kind::hamming: return 0.54 - 0.46 * std::cos(2.0 * kPi * x);
    case window_kind::blackman:
      return 0.42 - 0.5 * std::cos(2.0 * kPi * x) + 0.08 * std::cos(4.0 * kPi * x);
    case window_kind::kaiser: {
      const double t = 2.0 * x - 1.0;
      return bessel_i0(w.kaiser_beta * std::sqrt(std::max(0.0, 1.0 - t * t))) / bessel_i0(w.kaiser_beta);
    }
  }
  throw std::invalid_argument("unknown window");
}

// Largest magnitude of a real-coefficient response over a dense grid 0..4000 Hz.
template <class Response>
double peak_gain(Response&& response) {
  double peak = 0.0;
  for (int i = 0; i <= 4000; ++i) peak = std::max(peak, std::abs(response(static_cast<double>(i))));
  return peak;
}

std::complex<double> fir_real(const double* h, int n, double hz) {
  std::complex<double> acc = 0.0;
  const double w = omega(hz);
  for (int k = 0; k < n; ++k) acc += h[k] * std::polar(1.0, -w * static_cast<double>(k));
  return acc;
}

std::complex<double> section_real(const std::array<double, 5>& c, double hz) {
  const std::complex<double> z1 = std::polar(1.0, -omega(hz));
  const std::complex<double> z2 = z1 * z1;
  return (c[0] + c[1] * z1 + c[2] * z2) / (1.0 - c[3] * z1 - c[4] * z2);
}

// Inverse transform, at offset m from the centre, of the ideal low-pass whose
// pass band 0..wc has the gain 1 + e (w / wc)^2.
double lifted_lowpass(double m, double wc, double e) {
  if (m == 0.0) return (wc + e * wc / 3.0) / kPi;
  const double s = std::sin(wc * m);
  const double c = std::cos(wc * m);
  const double plain = s / m;
  // integral of w^2 cos(w m) over 0..wc
  const double sq = wc * wc * s / m + 2.0 * wc * c / (m * m) - 2.0 * s / (m * m * m);
  return (plain + e * sq / (wc * wc)) / kPi;
}

// Piecewise-linear interpolation through knots (x ascending), flat outside.
double interpolate(const double* xs, const double* ys, int n, double x) {
  if (x <= xs[0]) return ys[0];
  for (int k = 1; k < n; ++k)
    if (x <= xs[k]) return ys[k - 1] + (ys[k] - ys[k - 1]) * (x - xs[k - 1]) / (xs[k] - xs[k - 1]);
  return ys[n - 1];
}

// Symmetric taps (odd count) whose zero-phase response
// c0 + sum_m 2 c_m cos(m w) fits target(f) in weighted least squares over a
// 2 Hz grid 0..4000 Hz. Normal equations solved by Gaussian elimination
// with partial pivoting (at most 16 unknowns).
template <std::size_t N, class Target>
std::array<double, N> least_squares_fir(Target&& target) {
  constexpr int half = static_cast<int>(N) / 2;
  constexpr int m = half + 1;
  double a[m][m + 1] = {};
  for (int i = 0; i <= 2000; ++i) {
    const double f = 2.0 * i;
    double weight = 0.0;
    const double want = target(f, weight);
    if (weight <= 0.0) continue;
    double basis[m];
    for (int k = 0; k < m; ++k) basis[k] = k == 0 ? 1.0 : 2.0 * std::cos(omega(f) * k);
    for (int r = 0; r < m; ++r) {
      for (int c = 0; c < m; ++c) a[r][c] += weight * basis[r] * basis[c];
      a[r][m] += weight * basis[r] * want;
    }
  }
  for (int col = 0; col < m; ++col) {
    int piv = col;
    for (int r = col + 1; r < m; ++r)
      if (std::abs(a[r][col]) > std::abs(a[piv][col])) piv = r;
    if (std::abs(a[piv][col]) < 1e-12) throw std::invalid_argument("least-squares design is singular");
    for (int c = 0; c <= m; ++c) std::swap(a[col][c], a[piv][c]);
    for (int r = 0; r < m; ++r) {
      if (r == col) continue;
      const double q = a[r][col] / a[col][col];
      for (int c = col; c <= m; ++c) a[r][c] -= q * a[col][c];
    }
  }
  std::array<double, N> h{};
  for (int k = 0; k < m; ++k) {
    const double v = a[k][m] / a[k][k];
    h[static_cast<std::size_t>(half + k)] = v;
    h[static_cast<std::size_t>(half - k)] = v;
  }
  return h;
}

}  // namespace

parameters committed_parameters() {
  parameters p;
  p.input_low_hz = 788.0;
  p.input_high_hz = 2758.0;
  p.input_window = {window_kind::blackman, 0.0};
  p.input_peak = 0.688;
  p.disc_balance = true;
  p.disc_radius = 0.738;
  p.disc_b0 = 0.186;
  p.disc_b1 = 1.0;
  p.disc_peak = 1.122;
  p.lowpass_cutoff_hz = 936.0;
  p.lowpass_window = {window_kind::hamming, 0.0};
  p.lowpass_equalise = 1.75;
  p.lowpass_dc_gain = 3.140;
  return p;
}

int16_t to_q15(double v) {
  const double r = std::nearbyint(v * 32768.0);
  return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

namespace {

// The band-pass, and the section for a given pole angle, before scaling of
// the section (the scaling does not change the sign of any tone's level).
void design_input(const parameters& p, real_design& d) {
  if (p.input_method == fir_method::least_squares) {
    const double half = p.input_ls_transition_hz / 2.0;
    const double xs[] = {p.input_low_hz - half, p.input_low_hz + half, 1250.0, 1700.0, 2150.0,
                         p.input_high_hz - half, p.input_high_hz + half};
    const double ys[] = {0.0, 1.0, 1.0, p.input_ls_centre, p.input_ls_space, p.input_ls_space, 0.0};
    d.input = least_squares_fir<kInputTaps>([&](double f, double& weight) {
      weight = f < xs[0] || f > xs[6] ? p.input_ls_stop_weight : 1.0;
      return interpolate(xs, ys, 7, f);
    });
  } else {
    const double w1 = omega(p.input_low_hz);
    const double w2 = omega(p.input_high_hz);
    for (int n = 0; n < kInputTaps; ++n) {
      const double m = static_cast<double>(n) - (kInputTaps - 1) / 2.0;
      const double ideal = m == 0.0 ? (w2 - w1) / kPi : (std::sin(w2 * m) - std::sin(w1 * m)) / (kPi * m);
      d.input[static_cast<std::size_t>(n)] = ideal * window_value(p.input_window, n, kInputTaps);
    }
  }
  if (p.input_dip != 0.0) {
    // Symmetric taps: the gain at w0 is sum h[m] cos(w0 m), so the dip's
    // shape is scaled to gain 1 there and subtracted at the band-pass's gain.
    const double w0 = omega(p.input_dip_hz);
    const window_shape dw{window_kind::kaiser, p.input_dip_kaiser};
    std::array<double, kInputTaps> g{};
    double g0 = 0.0, h0 = 0.0;
    for (int n = 0; n < kInputTaps; ++n) {
      const double m = static_cast<double>(n) - (kInputTaps - 1) / 2.0;
      const double c = std::cos(w0 * m);
      g[static_cast<std::size_t>(n)] = window_value(dw, n, kInputTaps) * c;
      g0 += g[static_cast<std::size_t>(n)] * c;
      h0 += d.input[static_cast<std::size_t>(n)] * c;
    }
    for (int n = 0; n < kInputTaps; ++n)
      d.input[static_cast<std::size_t>(n)] -= p.input_dip * h0 / g0 * g[static_cast<std::size_t>(n)];
  }
  const double in_peak = peak_gain([&](double f) { return fir_real(d.input.data(), kInputTaps, f); });
  for (double& v : d.input) v *= p.input_peak / in_peak;
}

// The section before its numerator is scaled to the peak gain; the scale is
// positive and common to every frequency, so it changes no sign and no root
// that the solver looks for.
std::array<double, 5> unscaled_section(const parameters& p, double centre_hz) {
  const double theta = omega(centre_hz);
  return {p.disc_b0, p.disc_b1, p.disc_b2, 2.0 * p.disc_radius * std::cos(theta), -p.disc_radius * p.disc_radius};
}

std::array<double, 5> section(const parameters& p, double centre_hz) {
  std::array<double, 5> c = unscaled_section(p, centre_hz);
  const double s_peak = peak_gain([&](double f) { return section_real(c, f); });
  for (int k = 0; k < 3; ++k) c[static_cast<std::size_t>(k)] *= p.disc_peak / s_peak;
  return c;
}

// Slowly varying part of the product for a unit tone: |BP|^2 |H| cos(arg H).
double tone_level(const real_design& d, const std::array<double, 5>& sec, double hz) {
  const auto bp = fir_real(d.input.data(), kInputTaps, hz);
  const auto h = section_real(sec, hz);
  return std::norm(bp) * std::abs(h) * std::cos(std::arg(h));
}

// Nearest root of f to x0 within x0 +- span: scan outward in steps, then
// bisect the first bracket found.
template <class F>
double nearest_root(F&& f, double x0, double step, double span, const char* what) {
  double lo = 0.0;
  double hi = 0.0;
  bool found = false;
  for (int k = 0; k * step < span && !found; ++k) {
    for (double dir : {1.0, -1.0}) {
      const double a = x0 + dir * step * k;
      const double b = a + dir * step;
      if ((f(a) <= 0.0) != (f(b) <= 0.0)) {
        lo = std::min(a, b);
        hi = std::max(a, b);
        found = true;
        break;
      }
    }
  }
  if (!found) throw std::invalid_argument(what);
  const bool rising = f(hi) > f(lo);
  for (int it = 0; it < 50; ++it) {
    const double mid = 0.5 * (lo + hi);
    if ((f(mid) < 0.0) == rising)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

// Pole angle at which the section's phase at 1700 Hz is -90 degrees, so a
// 1700 Hz tone gives no slowly varying part.
double centred_pole(const parameters& p) {
  return nearest_root([&](double hz) { return std::real(section_real(unscaled_section(p, hz), 1700.0)); }, 1700.0, 5.0,
                      300.0, "no pole angle within 300 Hz of 1700 Hz centres the section");
}

}  // namespace

section_solution solve_section(const parameters& p) {
  if (!p.disc_balance) return {p.disc_centre_hz, p.disc_b2};
  real_design d;
  design_input(p, d);
  auto levels = [&](double b2) {
    parameters q = p;
    q.disc_b2 = b2;
    const auto sec = unscaled_section(q, centred_pole(q));
    double sum = 0.0;
    for (double f : {1200.0, 1300.0, 2100.0, 2200.0}) sum += tone_level(d, sec, f);
    return sum;
  };
  parameters q = p;
  q.disc_b2 = nearest_root(levels, 0.0, 0.02, 0.9, "no second numerator coefficient balances the tones");
  return {centred_pole(q), q.disc_b2};
}

real_design design_real(const parameters& p) {
  if (!(p.input_low_hz > 0.0 && p.input_low_hz < p.input_high_hz && p.input_high_hz < kSampleRate / 2))
    throw std::invalid_argument("band-pass edges out of order");
  if (!(p.input_dip >= 0.0 && p.input_dip < 1.0 && p.input_dip_hz > 0.0 && p.input_dip_hz < kSampleRate / 2 &&
        p.input_dip_kaiser >= 0.0))
    throw std::invalid_argument("band-pass dip out of range");
  if (!(p.disc_radius > 0.0 && p.disc_radius < 1.0)) throw std::invalid_argument("pole radius outside (0, 1)");
  if (!(p.lowpass_cutoff_hz > 0.0 && p.lowpass_cutoff_hz < kSampleRate / 2))
    throw std::invalid_argument("low-pass cut-off out of range");
  if (p.input_method == fir_method::least_squares &&
      !(p.input_ls_transition_hz > 0.0 && p.input_low_hz + p.input_ls_transition_hz / 2 < 1250.0 &&
        p.input_high_hz - p.input_ls_transition_hz / 2 > 2150.0 && p.input_ls_stop_weight > 0.0))
    throw std::invalid_argument("least-squares band-pass ramps reach the tones");
  if (p.lowpass_method == fir_method::least_squares &&
      !(p.lowpass_ls_stop_hz > kLowpassKnotsHz[3] && p.lowpass_ls_stop_hz < kSampleRate / 2 &&
        p.lowpass_ls_stop_weight > 0.0))
    throw std::invalid_argument("least-squares low-pass stop band out of range");
  real_design d;

  design_input(p, d);
  const section_solution sol = solve_section(p);
  parameters q = p;
  q.disc_b2 = sol.b2;
  d.disc = section(q, sol.pole_hz);

  // Low-pass: lifted ideal low-pass, windowed, or the least-squares fit;
  // scaled to its DC gain.
  double dc = 0.0;
  if (p.lowpass_method == fir_method::least_squares) {
    const double xs[] = {0.0, kLowpassKnotsHz[0], kLowpassKnotsHz[1], kLowpassKnotsHz[2], kLowpassKnotsHz[3]};
    const double ys[] = {1.0, p.lowpass_ls_gain[0], p.lowpass_ls_gain[1], p.lowpass_ls_gain[2], p.lowpass_ls_gain[3]};
    const double stop = p.lowpass_ls_stop_hz;
    d.lowpass = least_squares_fir<kLowpassTaps>([&](double f, double& weight) {
      weight = f > stop ? p.lowpass_ls_stop_weight : 1.0;
      if (f <= xs[4]) return interpolate(xs, ys, 5, f);
      if (f >= stop) return 0.0;
      const double u = (stop - f) / (stop - xs[4]);
      return ys[4] * u * u;
    });
    for (double v : d.lowpass) dc += v;
  } else {
    const double wc = omega(p.lowpass_cutoff_hz);
    for (int n = 0; n < kLowpassTaps; ++n) {
      const double m = static_cast<double>(n) - (kLowpassTaps - 1) / 2.0;
      const double v = lifted_lowpass(m, wc, p.lowpass_equalise) * window_value(p.lowpass_window, n, kLowpassTaps);
      d.lowpass[static_cast<std::size_t>(n)] = v;
      dc += v;
    }
  }
  if (!(dc > 0.0)) throw std::invalid_argument("low-pass without DC gain");
  for (double& v : d.lowpass) v *= p.lowpass_dc_gain / dc;
  return d;
}

tables design(const parameters& p) {
  const real_design d = design_real(p);
  // A coefficient of 1.0 or more has no Q15 value; clamping it would quietly
  // change the design, so such parameters are refused.
  auto check = [](const auto& values) {
    for (double v : values)
      if (!(v * 32768.0 < 32767.5 && v * 32768.0 >= -32768.5))
        throw std::invalid_argument("a coefficient leaves the Q15 range");
  };
  check(d.input);
  check(d.disc);
  check(d.lowpass);
  tables t;
  for (std::size_t k = 0; k < t.input.size(); ++k) t.input[k] = to_q15(d.input[k]);
  for (std::size_t k = 0; k < t.disc.size(); ++k) t.disc[k] = to_q15(d.disc[k]);
  for (std::size_t k = 0; k < t.lowpass.size(); ++k) t.lowpass[k] = to_q15(d.lowpass[k]);
  return t;
}

std::complex<double> fir_response(const int16_t* coefs, int n, double freq_hz) {
  std::complex<double> acc = 0.0;
  const double w = omega(freq_hz);
  for (int k = 0; k < n; ++k) acc += (coefs[k] / 32768.0) * std::polar(1.0, -w * static_cast<double>(k));
  return acc;
}

std::complex<double> section_response(const std::array<int16_t, 5>& disc, double freq_hz) {
  std::array<double, 5> c{};
  for (std::size_t k = 0; k < 5; ++k) c[k] = disc[k] / 32768.0;
  return section_real(c, freq_hz);
}

namespace {

const char* window_name(window_kind k) {
  switch (k) {
    case window_kind::rectangular: return "rectangular";
    case window_kind::hann: return "Hann";
    case window_kind::hamming: return "Hamming";
    case window_kind::blackman: return "Blackman";
    case window_kind::kaiser: return "Kaiser";
  }
  return "?";
}

std::string window_text(const window_shape& w) {
  char buf[64];
  if (w.kind == window_kind::kaiser)
    std::snprintf(buf, sizeof buf, "Kaiser window, beta %.3g", w.kaiser_beta);
  else
    std::snprintf(buf, sizeof buf, "%s window", window_name(w.kind));
  return buf;
}

template <std::size_t N>
std::string table_text(const char* name, const std::array<int16_t, N>& t) {
  // Built with snprintf pieces: GCC 12 warns falsely (-Wrestrict) on chained
  // string operator+ at -O3.
  std::string s;
  char buf[64];
  std::snprintf(buf, sizeof buf, "const int16_t %s[%zu] = {", name, N);
  s.append(buf);
  for (std::size_t k = 0; k < N; ++k) {
    if (k % 8 == 0) s.append("\n   ");
    std::snprintf(buf, sizeof buf, " %d,", static_cast<int>(t[k]));
    s.append(buf);
  }
  s.append("\n};\n");
  return s;
}

}  // namespace

std::string emit_source(const parameters& p, const tables& t) {
  const section_solution sol = solve_section(p);
  char head[2000];
  std::snprintf(head, sizeof head,
                "// Generated by tools/cid_design (cid_design > src/dsp/cid_coefficients.cpp);\n"
                "// do not edit by hand. Method and measurements: docs/cid_design.md.\n"
                "//\n"
                "// Input band-pass: %.6g-%.6g Hz, %s, peak gain %.6g.\n"
                "// Discriminator: poles at %.6g Hz%s, radius %.6g; numerator %.6g %+.6g z^-1 %+.6g z^-2,\n"
                "//   peak gain %.6g.\n"
                "// Low-pass: cut-off %.6g Hz, %s, lift %.6g, DC gain %.6g.\n",
                p.input_low_hz, p.input_high_hz, window_text(p.input_window).c_str(), p.input_peak,
                sol.pole_hz, p.disc_balance ? " (solved)" : "", p.disc_radius, p.disc_b0, p.disc_b1, sol.b2, p.disc_peak, p.lowpass_cutoff_hz,
                window_text(p.lowpass_window).c_str(), p.lowpass_equalise, p.lowpass_dc_gain);
  std::string s = head;
  if (p.input_method == fir_method::least_squares) {
    char ls[300];
    std::snprintf(ls, sizeof ls,
                  "// Input band-pass: %.6g-%.6g Hz, weighted least squares (ramps %.6g Hz wide, gain 1 at\n"
                  "//   the marks, %.6g at 1700 Hz, %.6g at the spaces, stop-band weight %.6g), peak gain %.6g.\n",
                  p.input_low_hz, p.input_high_hz, p.input_ls_transition_hz, p.input_ls_centre, p.input_ls_space,
                  p.input_ls_stop_weight, p.input_peak);
    const auto from = s.find("// Input band-pass");
    s.replace(from, s.find("// Discriminator") - from, ls);
  }
  if (p.lowpass_method == fir_method::least_squares) {
    char ls[300];
    std::snprintf(ls, sizeof ls,
                  "// Low-pass: weighted least squares (%.6g, %.6g, %.6g, %.6g of DC at 400, 600, 800, 1200 Hz,\n"
                  "//   0 from %.6g Hz with weight %.6g), DC gain %.6g.\n",
                  p.lowpass_ls_gain[0], p.lowpass_ls_gain[1], p.lowpass_ls_gain[2], p.lowpass_ls_gain[3],
                  p.lowpass_ls_stop_hz, p.lowpass_ls_stop_weight, p.lowpass_dc_gain);
    const auto from = s.find("// Low-pass");
    s.replace(from, s.size() - from, ls);
  }
  if (p.input_dip != 0.0) {
    char dip[200];
    std::snprintf(dip, sizeof dip, "//   Band-pass dip: %.6g at %.6g Hz, Kaiser %.6g.\n", p.input_dip, p.input_dip_hz,
                  p.input_dip_kaiser);
    s.insert(s.find("// Discriminator"), dip);
  }
  s += "#include \"src/dsp/cid_coefficients.h\"\n\nnamespace tessic {\n\n";
  s += table_text("kCidInputCoefs", t.input);
  s += "\n";
  s += table_text("kCidDiscCoefs", t.disc);
  s += "\n";
  s += table_text("kCidLowpassCoefs", t.lowpass);
  s += "\n}  // namespace tessic\n";
  return s;
}

}  // namespace tessic::cid_design
