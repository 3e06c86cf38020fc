// Design of the caller-ID front end's three coefficient sets.
//
// The chain is: 31-tap band-pass B -> product discriminator (a second-order
// section H whose output is multiplied by its own input) -> 15-tap low-pass.
// A unit tone at f leaves the product with the slowly varying part
// |B(f)|^2 |H(f)| cos(arg H(f)) / 2. The section is a resonator centred
// between the tones with a one-sample delay in its numerator, so its phase
// passes -90 degrees at the centre and the two tones of each standard give
// levels of opposite sign.
//
// All design choices are explicit parameters; design() turns them into the
// Q15 tables, deterministically (plain double arithmetic, no contraction).
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <string>

namespace tessic::cid_design {

inline constexpr double kSampleRate = 8000.0;
inline constexpr int kInputTaps = 31;
inline constexpr int kLowpassTaps = 15;

enum class window_kind { rectangular, hann, hamming, blackman, kaiser };

// How an FIR is designed: the windowed ideal response, or a weighted
// least-squares fit of its linear-phase taps to a target response on a
// frequency grid (the target's shape is then the free parameter, not a
// window).
enum class fir_method { windowed, least_squares };

struct window_shape {
  window_kind kind = window_kind::hamming;
  double kaiser_beta = 0.0;  // only for kaiser
};

struct parameters {
  // Input band-pass: windowed ideal band-pass between the two edges, scaled so
  // that its largest gain over 0..4000 Hz is input_peak (headroom: the filter
  // overshoots at FSK transitions and its accumulator must not wrap).
  double input_low_hz = 900.0;
  double input_high_hz = 2500.0;
  window_shape input_window{};
  double input_peak = 0.85;
  // Optional dip in the band-pass: a cosine at input_dip_hz under a Kaiser
  // window (input_dip_kaiser, 0 is rectangular, the narrowest: a main lobe of
  // +-258 Hz) is subtracted before the peak scaling so that the gain at
  // input_dip_hz falls by the fraction input_dip. The section peaks near
  // 1700 Hz, so a dip there lets it carry more gain before a full-scale tone
  // between the standards' tones wraps it. 0 (no dip) for the committed set.
  double input_dip = 0.0;
  double input_dip_hz = 1700.0;
  double input_dip_kaiser = 0.0;
  // Least-squares band-pass (input_method = least_squares; the window is then
  // not used): the target gain is 1 at the marks (1200-1300 Hz),
  // input_ls_centre at 1700 Hz and input_ls_space at the spaces (2100-2200
  // Hz), linear in between and flat out to the band edges; each edge is the
  // middle of a linear ramp to 0 input_ls_transition_hz wide; beyond the
  // ramps the target is 0 with the weight input_ls_stop_weight (1 elsewhere).
  // A centre below 1 lowers the preamble's central line, which clipped
  // bursts' folded harmonics load, without moving the tones.
  fir_method input_method = fir_method::windowed;
  double input_ls_transition_hz = 800.0;
  double input_ls_centre = 1.0;
  double input_ls_space = 1.0;
  double input_ls_stop_weight = 10.0;

  // Discriminator section: poles at radius disc_radius and angle
  // disc_centre_hz; numerator disc_b0 + disc_b1 z^-1 + disc_b2 z^-2 in
  // relative terms, scaled so that the section's largest gain is disc_peak.
  // With disc_balance, disc_centre_hz and disc_b2 are not used but solved:
  // the pole angle so that the section's phase at 1700 Hz is -90 degrees
  // (both standards are centred on 1700 Hz, and so is the spectrum of the
  // alternating preamble, whose mean becomes the slicing level), and disc_b2
  // so that the levels of the four tones sum to zero (mark and space of both
  // standards balanced about zero).
  bool disc_balance = true;
  double disc_centre_hz = 1700.0;
  double disc_radius = 0.8;
  double disc_b0 = 0.0;
  double disc_b1 = 1.0;
  double disc_b2 = 0.0;
  double disc_peak = 0.85;

  // Low-pass: the ideal low-pass with cut-off lowpass_cutoff_hz whose pass
  // band is lifted to the gain 1 + lowpass_equalise (f / cut-off)^2 (the lift
  // sharpens bit transitions, which is what passes twist), windowed, then
  // scaled to the DC gain lowpass_dc_gain. The gain sits here: the band-pass
  // and the section must keep headroom for full-scale input.
  double lowpass_cutoff_hz = 800.0;
  window_shape lowpass_window{};
  double lowpass_equalise = 0.0;
  double lowpass_dc_gain = 3.0;
  // Least-squares low-pass (lowpass_method = least_squares; cut-off, window
  // and lift are then not used): the target relative to DC is
  // lowpass_ls_gain at 400, 600, 800 and 1200 Hz, linear in between, then
  // falling with the square of the distance to lowpass_ls_stop_hz, and 0
  // beyond it (where the 2f ripple of the tones lies) with the weight
  // lowpass_ls_stop_weight.
  fir_method lowpass_method = fir_method::windowed;
  std::array<double, 4> lowpass_ls_gain{1.0, 1.0, 0.8, 0.4};
  double lowpass_ls_stop_hz = 1900.0;
  double lowpass_ls_stop_weight = 10.0;
};

// The frequencies (Hz) of lowpass_ls_gain.
inline constexpr std::array<double, 4> kLowpassKnotsHz = {400.0, 600.0, 800.0, 1200.0};

// The parameters of the committed tables (src/dsp/cid_coefficients.cpp).
parameters committed_parameters();

struct tables {
  std::array<int16_t, kInputTaps> input{};
  std::array<int16_t, 5> disc{};  // b0, b1, b2, a1, a2
  std::array<int16_t, kLowpassTaps> lowpass{};
};

// The real-valued designs before quantisation.
struct real_design {
  std::array<double, kInputTaps> input{};
  std::array<double, 5> disc{};
  std::array<double, kLowpassTaps> lowpass{};
};

real_design design_real(const parameters& p);
// The section's pole angle (Hz) and second numerator coefficient (relative
// to disc_b1) that design_real uses: the parameters, or the solution.
struct section_solution {
  double pole_hz;
  double b2;
};
section_solution solve_section(const parameters& p);
tables design(const parameters& p);

// Q15 rounding of a real coefficient: nearest, clamped to -32768..32767.
int16_t to_q15(double v);

// Frequency responses of the quantised tables, read as v / 32768.
std::complex<double> fir_response(const int16_t* coefs, int n, double freq_hz);
std::complex<double> section_response(const std::array<int16_t, 5>& disc, double freq_hz);

// Source text of src/dsp/cid_coefficients.cpp for the given tables.
std::string emit_source(const parameters& p, const tables& t);

}  // namespace tessic::cid_design
