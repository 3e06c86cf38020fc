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

double window_value(const window_spec& w, int n, int taps) {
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

}  // namespace

parameters committed_parameters() {
  parameters p;
  return p;
}

int16_t to_q15(double v) {
  const double r = std::nearbyint(v * 32768.0);
  return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

real_design design_real(const parameters& p) {
  if (!(p.input_low_hz > 0.0 && p.input_low_hz < p.input_high_hz && p.input_high_hz < kSampleRate / 2))
    throw std::invalid_argument("band-pass edges out of order");
  if (!(p.disc_radius > 0.0 && p.disc_radius < 1.0)) throw std::invalid_argument("pole radius outside (0, 1)");
  if (!(p.lowpass_cutoff_hz > 0.0 && p.lowpass_cutoff_hz < kSampleRate / 2))
    throw std::invalid_argument("low-pass cut-off out of range");
  real_design d;

  // Band-pass: ideal response between the edges, windowed, scaled to its peak.
  const double w1 = omega(p.input_low_hz);
  const double w2 = omega(p.input_high_hz);
  for (int n = 0; n < kInputTaps; ++n) {
    const double m = static_cast<double>(n) - (kInputTaps - 1) / 2.0;
    const double ideal = m == 0.0 ? (w2 - w1) / kPi : (std::sin(w2 * m) - std::sin(w1 * m)) / (kPi * m);
    d.input[static_cast<std::size_t>(n)] = ideal * window_value(p.input_window, n, kInputTaps);
  }
  const double in_peak = peak_gain([&](double f) { return fir_real(d.input.data(), kInputTaps, f); });
  for (double& v : d.input) v *= p.input_peak / in_peak;

  // Section: conjugate poles r e^{+-j theta}; v = b.x + a1 y1 + a2 y2.
  const double theta = omega(p.disc_centre_hz);
  d.disc = {0.0, p.disc_b1, p.disc_b2, 2.0 * p.disc_radius * std::cos(theta), -p.disc_radius * p.disc_radius};
  const double s_peak = peak_gain([&](double f) { return section_real(d.disc, f); });
  for (int k = 0; k < 3; ++k) d.disc[static_cast<std::size_t>(k)] *= p.disc_peak / s_peak;

  // Low-pass: lifted ideal low-pass, windowed, scaled to its DC gain.
  const double wc = omega(p.lowpass_cutoff_hz);
  double dc = 0.0;
  for (int n = 0; n < kLowpassTaps; ++n) {
    const double m = static_cast<double>(n) - (kLowpassTaps - 1) / 2.0;
    const double v = lifted_lowpass(m, wc, p.lowpass_equalise) * window_value(p.lowpass_window, n, kLowpassTaps);
    d.lowpass[static_cast<std::size_t>(n)] = v;
    dc += v;
  }
  for (double& v : d.lowpass) v *= p.lowpass_dc_gain / dc;
  return d;
}

tables design(const parameters& p) {
  const real_design d = design_real(p);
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

std::string window_text(const window_spec& w) {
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
  char head[1600];
  std::snprintf(head, sizeof head,
                "// Generated by tools/cid_design (cid_design > src/dsp/cid_coefficients.cpp);\n"
                "// do not edit by hand. Method and measurements: docs/cid_design.md.\n"
                "//\n"
                "// Input band-pass: %.6g-%.6g Hz, %s, peak gain %.6g.\n"
                "// Discriminator: poles at %.6g Hz, radius %.6g; numerator %.6g z^-1 %+.6g z^-2,\n"
                "//   peak gain %.6g.\n"
                "// Low-pass: cut-off %.6g Hz, %s, lift %.6g, DC gain %.6g.\n",
                p.input_low_hz, p.input_high_hz, window_text(p.input_window).c_str(), p.input_peak,
                p.disc_centre_hz, p.disc_radius, p.disc_b1, p.disc_b2, p.disc_peak, p.lowpass_cutoff_hz,
                window_text(p.lowpass_window).c_str(), p.lowpass_equalise, p.lowpass_dc_gain);
  std::string s = head;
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
