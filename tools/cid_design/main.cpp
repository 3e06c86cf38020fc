// Prints src/dsp/cid_coefficients.cpp for the committed design parameters.
//   cid_design                 the source text
//   cid_design --report        the responses of the Q15 tables at the four tones
//   cid_design --emit --set name=value ...   the source text of another set
//   cid_design --evaluate      the committed set's objectives (objectives.h)
//   cid_design --search N      a random local search of N candidates around the
//                              committed parameters, one line per improvement
//   cid_design --clip-study    where clipped bursts are lost: the committed set on
//                              bursts clipped as the corpus has them and with chosen
//                              harmonics of the clipping removed (clip_study.h);
//                              --messages N --overdrive DB --threads N --seed S
//                              --set name=value (another set)
//   options of the last two: --threads N  --seed S (of the corpus)  --quick (a
//                            smaller corpus)  --search-seed S (of the search's steps)
//                            --no-worse (a search keeps only candidates at least as
//                            good as its start on every row of the trade-off table)
//                            --set name=value (a parameter of the start point;
//                            names as in parameter_text, e.g. bp_peak=0.66;
//                            bp_dip, bp_dip_hz, bp_dip_kaiser give the band-pass
//                            a dip, and a search from a dip also moves it; bp_ls=1 and
//                            lp_ls=1 select the least-squares band-pass and low-pass,
//                            bp_ls_ramp/_centre/_space/_stop_w and lp_ls_400/_600/_800/
//                            _1200/_stop/_stop_w their targets, and a search from one
//                            moves those targets)
//                            --against-committed (a search values a candidate by its
//                            merit less 1000 per point it falls short of the committed
//                            set on any row; with --no-worse that set's rows must be kept)
//                            --surplus (as --against-committed, but the merit replaced by
//                            the sum of the points by which it is ahead of that set)
//                            --min-clip10 P (a search keeps only candidates receiving at
//                            least P % of both standards' bursts at 10 dB of overdrive)
//                            --bp-no-wrap (keeps only candidates whose band-pass cannot
//                            wrap for any 16-bit input: coefficient magnitudes summing to
//                            32767 or less)
//                            --corpus-factor F (F times the corpus's messages and minutes)
#include "tools/cid_design/clip_study.h"
#include "tools/cid_design/design.h"
#include "tools/cid_design/objectives.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

namespace {

namespace cd = tessic::cid_design;

void report(const cd::tables& t) {
  using namespace tessic::cid_design;
  std::printf("%8s %10s %10s %10s %10s %10s %12s\n", "f (Hz)", "|BP|", "BP deg", "|H|", "H deg", "|LP(2f)|",
              "BP^2|H|cos");
  for (double f : {1200.0, 1300.0, 2100.0, 2200.0}) {
    const auto bp = fir_response(t.input.data(), kInputTaps, f);
    const auto h = section_response(t.disc, f);
    const auto lp = fir_response(t.lowpass.data(), kLowpassTaps, std::fmod(2.0 * f, kSampleRate));
    const double deg = 180.0 / std::numbers::pi;
    std::printf("%8.0f %10.4f %10.2f %10.4f %10.2f %10.4f %12.4f\n", f, std::abs(bp), std::arg(bp) * deg,
                std::abs(h), std::arg(h) * deg, std::abs(lp),
                std::norm(bp) * std::abs(h) * std::cos(std::arg(h)));
  }
  std::printf("low-pass DC gain %.4f\n", std::abs(fir_response(t.lowpass.data(), kLowpassTaps, 0.0)));
}

const char* window_code(const cd::window_shape& w) {
  switch (w.kind) {
    case cd::window_kind::rectangular: return "rect";
    case cd::window_kind::hann: return "hann";
    case cd::window_kind::hamming: return "hamming";
    case cd::window_kind::blackman: return "blackman";
    case cd::window_kind::kaiser: return "kaiser";
  }
  return "?";
}

std::string parameter_text(const cd::parameters& p) {
  char b[400];
  std::snprintf(b, sizeof b,
                "bp %.0f-%.0f %s%.3g peak %.3f | sec r %.3f b0 %.3f peak %.3f | lp fc %.0f %s%.3g lift %.2f dc %.3f",
                p.input_low_hz, p.input_high_hz, window_code(p.input_window),
                p.input_window.kind == cd::window_kind::kaiser ? p.input_window.kaiser_beta : 0.0, p.input_peak,
                p.disc_radius, p.disc_b0, p.disc_peak, p.lowpass_cutoff_hz, window_code(p.lowpass_window),
                p.lowpass_window.kind == cd::window_kind::kaiser ? p.lowpass_window.kaiser_beta : 0.0,
                p.lowpass_equalise, p.lowpass_dc_gain);
  std::string t = b;
  if (p.input_method == cd::fir_method::least_squares) {
    std::snprintf(b, sizeof b, " | bp ls ramp %.0f centre %.3f space %.3f stop w %.1f", p.input_ls_transition_hz,
                  p.input_ls_centre, p.input_ls_space, p.input_ls_stop_weight);
    t += b;
  }
  if (p.lowpass_method == cd::fir_method::least_squares) {
    std::snprintf(b, sizeof b, " | lp ls %.3f/%.3f/%.3f/%.3f stop %.0f w %.1f", p.lowpass_ls_gain[0],
                  p.lowpass_ls_gain[1], p.lowpass_ls_gain[2], p.lowpass_ls_gain[3], p.lowpass_ls_stop_hz,
                  p.lowpass_ls_stop_weight);
    t += b;
  }
  if (p.input_dip != 0.0) {
    std::snprintf(b, sizeof b, " | dip %.3f at %.0f kaiser %.2f", p.input_dip, p.input_dip_hz, p.input_dip_kaiser);
    t += b;
  }
  return t;
}

// One line: overdrive results, noise margin, twist, false carriers.
std::string score_text(const cd::scores& s, const cd::corpus& c) {
  if (!s.valid) return "no tables";
  char b[1000];
  const double tone_h = c.options().tone_minutes / 60.0;
  std::snprintf(b, sizeof b,
                "%s clip B %.1f/%.1f/%.1f/%.1f V %.1f/%.1f/%.1f/%.1f | nowrap %.1f dB | 8dB %.2f/%.2f 9dB %.2f/%.2f | "
                "twist %.1f (%.1f/%.1f/%.1f/%.1f, %.1f/%.1f/%.1f/%.1f) | 10dB %.2f/%.2f | clean corner %.1f/%.1f, "
                "%.1f/%.1f | 7 a bit %.1f/%.1f | out corner %.1f/%.1f 8dB %.1f/%.1f | dtmf %ld+%ld | tones %.0f/h %.0f/h | sum|bp| %ld sum|lp| %ld sec l1 %.2f | merit %.2f",
                s.hard_limits_met ? "ok " : "LIM", s.clip_pct[0][0], s.clip_pct[0][1], s.clip_pct[0][2],
                s.clip_pct[0][3], s.clip_pct[1][0], s.clip_pct[1][1], s.clip_pct[1][2], s.clip_pct[1][3],
                s.no_wrap_overdrive_db, s.snr_pct[0][0], s.snr_pct[1][0], s.snr_pct[0][1], s.snr_pct[1][1],
                s.min_twist(), s.twist_pct[0][0], s.twist_pct[0][1], s.twist_pct[0][2], s.twist_pct[0][3],
                s.twist_pct[1][0], s.twist_pct[1][1], s.twist_pct[1][2], s.twist_pct[1][3], s.snr10_pct[0], s.snr10_pct[1],
                s.outside_pct[0][0], s.outside_pct[0][1], s.outside_pct[1][0], s.outside_pct[1][1], s.outside_pct[0][2],
                s.outside_pct[1][2], s.outside_pct[0][3], s.outside_pct[1][3], s.outside_pct[0][4], s.outside_pct[1][4],
                s.dtmf_notices, s.dtmf_cid_notices, s.tone_notices[0] / tone_h,
                s.tone_notices[1] / tone_h, s.input_abs_sum, s.lowpass_abs_sum, s.section_l1, s.merit());
  return b;
}

// Deterministic generator for the search.
struct rng {
  uint64_t s;
  double uniform() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  }
  double gauss() {
    const double u = std::max(1e-12, uniform());
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * uniform());
  }
};

double clampd(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

// A neighbour of p: a few of the free parameters moved by a random step. The
// band-pass dip's three parameters move only when the start has a dip
// (dip_free), so that searches without one take the same steps as before.
cd::parameters neighbour(const cd::parameters& p, rng& r, double size, bool dip_free) {
  cd::parameters q = p;
  const int moves = 1 + static_cast<int>(r.uniform() * 3);
  for (int m = 0; m < moves; ++m) {
    switch (static_cast<int>(r.uniform() * (dip_free ? 15 : 12))) {
      case 12: q.input_dip = clampd(q.input_dip + 0.08 * size * r.gauss(), 0.0, 0.9); break;
      case 13: q.input_dip_hz = clampd(q.input_dip_hz + 40 * size * r.gauss(), 1500, 1900); break;
      case 14: q.input_dip_kaiser = clampd(q.input_dip_kaiser + 1.5 * size * r.gauss(), 0.0, 10.0); break;
      case 0: q.input_low_hz = clampd(q.input_low_hz + 60 * size * r.gauss(), 600, 1150); break;
      case 1: q.input_high_hz = clampd(q.input_high_hz + 80 * size * r.gauss(), 2250, 3000); break;
      case 2: {
        const double k = r.uniform();
        if (k < 0.25) q.input_window = {cd::window_kind::hann, 0.0};
        else if (k < 0.4) q.input_window = {cd::window_kind::hamming, 0.0};
        else if (k < 0.5) q.input_window = {cd::window_kind::blackman, 0.0};
        else q.input_window = {cd::window_kind::kaiser, clampd((q.input_window.kaiser_beta > 0 ? q.input_window.kaiser_beta : 5.0) + 1.5 * size * r.gauss(), 0.5, 12.0)};
        break;
      }
      case 3: q.input_peak = clampd(q.input_peak + 0.05 * size * r.gauss(), 0.4, 0.95); break;
      case 4: q.disc_radius = clampd(q.disc_radius + 0.05 * size * r.gauss(), 0.3, 0.9); break;
      case 5: q.disc_b0 = clampd(q.disc_b0 + 0.05 * size * r.gauss(), -0.5, 0.5); break;
      case 6: q.disc_peak = clampd(q.disc_peak + 0.08 * size * r.gauss(), 0.5, 1.6); break;
      case 7: q.lowpass_cutoff_hz = clampd(q.lowpass_cutoff_hz + 60 * size * r.gauss(), 600, 1600); break;
      case 8: {
        const double k = r.uniform();
        if (k < 0.4) q.lowpass_window = {cd::window_kind::hamming, 0.0};
        else if (k < 0.6) q.lowpass_window = {cd::window_kind::hann, 0.0};
        else q.lowpass_window = {cd::window_kind::kaiser, clampd((q.lowpass_window.kaiser_beta > 0 ? q.lowpass_window.kaiser_beta : 5.0) + 1.5 * size * r.gauss(), 0.5, 12.0)};
        break;
      }
      case 9: q.lowpass_equalise = clampd(q.lowpass_equalise + 0.3 * size * r.gauss(), 0.0, 5.0); break;
      case 10: q.lowpass_dc_gain = clampd(q.lowpass_dc_gain + 0.15 * size * r.gauss(), 1.0, 4.0); break;
      default:  // the band-pass as a whole, and the gain moved to the section
        const double g = std::exp(0.05 * size * r.gauss());
        q.input_peak = clampd(q.input_peak * g, 0.4, 0.95);
        q.disc_peak = clampd(q.disc_peak / (g * g), 0.5, 1.6);
        break;
    }
  }
  return q;
}

// One move of a windowed filter's own parameters (the band-pass's window, or
// the low-pass's cut-off, window or lift), as neighbour() makes them.
cd::parameters neighbour_window(const cd::parameters& p, rng& r, double size, bool lowpass) {
  cd::parameters q = p;
  if (!lowpass) {
    const double k = r.uniform();
    if (k < 0.25) q.input_window = {cd::window_kind::hann, 0.0};
    else if (k < 0.4) q.input_window = {cd::window_kind::hamming, 0.0};
    else if (k < 0.5) q.input_window = {cd::window_kind::blackman, 0.0};
    else q.input_window = {cd::window_kind::kaiser, clampd((q.input_window.kaiser_beta > 0 ? q.input_window.kaiser_beta : 5.0) + 1.5 * size * r.gauss(), 0.5, 12.0)};
    return q;
  }
  const double k = r.uniform();
  if (k < 0.45) q.lowpass_cutoff_hz = clampd(q.lowpass_cutoff_hz + 60 * size * r.gauss(), 600, 1600);
  else if (k < 0.9) q.lowpass_equalise = clampd(q.lowpass_equalise + 0.3 * size * r.gauss(), 0.0, 5.0);
  else q.lowpass_window = r.uniform() < 0.5 ? cd::window_shape{cd::window_kind::hamming, 0.0} : cd::window_shape{cd::window_kind::hann, 0.0};
  return q;
}

// A neighbour of a set with a least-squares band-pass or low-pass: the
// section's parameters, the band-pass's edges and peak and the low-pass's DC
// gain move as above; the target shapes take the place of the windows,
// cut-off and lift.
cd::parameters neighbour_ls(const cd::parameters& p, rng& r, double size) {
  cd::parameters q = p;
  const bool bp_ls = p.input_method == cd::fir_method::least_squares;
  const bool lp_ls = p.lowpass_method == cd::fir_method::least_squares;
  const int moves = 1 + static_cast<int>(r.uniform() * 3);
  for (int m = 0; m < moves; ++m) {
    const int pick = static_cast<int>(r.uniform() * 16);
    switch (pick) {
      case 0: q.input_low_hz = clampd(q.input_low_hz + 60 * size * r.gauss(), 500, 1150); break;
      case 1: q.input_high_hz = clampd(q.input_high_hz + 80 * size * r.gauss(), 2250, 3300); break;
      case 2: q.input_peak = clampd(q.input_peak + 0.05 * size * r.gauss(), 0.4, 0.95); break;
      case 3: q.disc_radius = clampd(q.disc_radius + 0.05 * size * r.gauss(), 0.3, 0.9); break;
      case 4: q.disc_b0 = clampd(q.disc_b0 + 0.05 * size * r.gauss(), -0.5, 0.5); break;
      case 5: q.disc_peak = clampd(q.disc_peak + 0.08 * size * r.gauss(), 0.5, 1.6); break;
      case 6: q.lowpass_dc_gain = clampd(q.lowpass_dc_gain + 0.15 * size * r.gauss(), 1.0, 4.0); break;
      case 7: {  // the band-pass as a whole, and the gain moved to the section
        const double g = std::exp(0.05 * size * r.gauss());
        q.input_peak = clampd(q.input_peak * g, 0.4, 0.95);
        q.disc_peak = clampd(q.disc_peak / (g * g), 0.5, 1.6);
        break;
      }
      case 8:
        if (bp_ls) q.input_ls_centre = clampd(q.input_ls_centre + 0.06 * size * r.gauss(), 0.5, 1.5);
        else q = neighbour_window(q, r, size, false);
        break;
      case 9:
        if (bp_ls) q.input_ls_space = clampd(q.input_ls_space + 0.04 * size * r.gauss(), 0.7, 1.3);
        break;
      case 10:
        if (bp_ls) q.input_ls_transition_hz = clampd(q.input_ls_transition_hz + 100 * size * r.gauss(), 200, 1400);
        if (bp_ls) q.input_ls_stop_weight = clampd(q.input_ls_stop_weight * std::exp(0.5 * size * r.gauss()), 0.1, 1000);
        break;
      case 11: case 12: case 13: case 14:
        if (lp_ls) {
          auto& g = q.lowpass_ls_gain[static_cast<std::size_t>(pick - 11)];
          g = clampd(g + 0.05 * size * r.gauss(), 0.0, 2.0);
        } else {
          q = neighbour_window(q, r, size, true);
        }
        break;
      default:
        if (lp_ls) {
          q.lowpass_ls_stop_hz = clampd(q.lowpass_ls_stop_hz + 100 * size * r.gauss(), 1300, 3000);
          q.lowpass_ls_stop_weight = clampd(q.lowpass_ls_stop_weight * std::exp(0.5 * size * r.gauss()), 0.1, 1000);
        }
        break;
    }
  }
  return q;
}

// Whether s is at least as good as base on every row of the trade-off table
// (each clipped row, the no-wrap overdrive, each SNR row, the worst twist
// corner, DTMF notices, each band of tone sums): the acceptance test of a
// search that must not give up anything already won.
// How far s falls short of base, summed over the rows of the trade-off table
// (percentage points; 5 per DTMF notice, 1 per tone-sum notice per hour, 2
// per dB of no-wrap overdrive): 0 for a set at least as good on every row.
double deficit(const cd::scores& s, const cd::scores& base) {
  if (!s.valid || !s.hard_limits_met) return 1e6;
  auto short_of = [](double want, double v) { return std::max(0.0, want - v); };
  double d = 0.0;
  const double h = std::max(1.0, s.tone_minutes) / 60.0;
  for (int k = 0; k < 2; ++k) {
    for (std::size_t o = 0; o < cd::kOverdrives.size(); ++o) d += short_of(base.clip_pct[k][o], s.clip_pct[k][o]);
    for (int n = 0; n < 2; ++n) d += short_of(base.snr_pct[k][n], s.snr_pct[k][n]);
    d += short_of(-static_cast<double>(base.tone_notices[k]) / h, -static_cast<double>(s.tone_notices[k]) / h);
  }
  for (int k = 0; k < 2; ++k) {
    d += short_of(base.snr10_pct[k], s.snr10_pct[k]);
    for (int n = 0; n < cd::kOutsideKinds; ++n) d += short_of(base.outside_pct[k][n], s.outside_pct[k][n]);
  }
  d += short_of(base.min_twist(), s.min_twist()) + 2.0 * short_of(base.no_wrap_overdrive_db, s.no_wrap_overdrive_db);
  d += 5.0 * short_of(-static_cast<double>(base.dtmf_notices + base.dtmf_cid_notices),
                      -static_cast<double>(s.dtmf_notices + s.dtmf_cid_notices));
  return d;
}

// How far s is ahead of base, in the units of deficit(): the sum over the
// rows on which it is better.
double surplus(const cd::scores& s, const cd::scores& base) {
  if (!s.valid || !s.hard_limits_met) return 0.0;
  auto ahead = [](double v, double than) { return std::max(0.0, v - than); };
  double a = 0.0;
  const double h = std::max(1.0, s.tone_minutes) / 60.0;
  for (int k = 0; k < 2; ++k) {
    for (std::size_t o = 0; o < cd::kOverdrives.size(); ++o) a += ahead(s.clip_pct[k][o], base.clip_pct[k][o]);
    for (int n = 0; n < 2; ++n) a += ahead(s.snr_pct[k][n], base.snr_pct[k][n]);
    a += ahead(static_cast<double>(base.tone_notices[k]) / h, static_cast<double>(s.tone_notices[k]) / h);
  }
  for (int k = 0; k < 2; ++k) {
    a += ahead(s.snr10_pct[k], base.snr10_pct[k]);
    for (int n = 0; n < cd::kOutsideKinds; ++n) a += ahead(s.outside_pct[k][n], base.outside_pct[k][n]);
  }
  return a + ahead(s.min_twist(), base.min_twist());
}

bool no_worse(const cd::scores& s, const cd::scores& base) {
  if (!s.valid || !s.hard_limits_met) return false;
  for (int k = 0; k < 2; ++k) {
    for (std::size_t o = 0; o < cd::kOverdrives.size(); ++o)
      if (s.clip_pct[k][o] < base.clip_pct[k][o]) return false;
    for (int n = 0; n < 2; ++n)
      if (s.snr_pct[k][n] < base.snr_pct[k][n]) return false;
    if (s.tone_notices[k] > base.tone_notices[k]) return false;
    if (s.snr10_pct[k] < base.snr10_pct[k]) return false;
    for (int n = 0; n < cd::kOutsideKinds; ++n)
      if (s.outside_pct[k][n] < base.outside_pct[k][n]) return false;
  }
  return s.no_wrap_overdrive_db >= base.no_wrap_overdrive_db && s.min_twist() >= base.min_twist() &&
         s.dtmf_notices + s.dtmf_cid_notices <= base.dtmf_notices + base.dtmf_cid_notices;
}

// Sets one parameter by its short name; false for an unknown name.
bool set_parameter(cd::parameters& p, const std::string& name, double v) {
  if (name == "bp_low") p.input_low_hz = v;
  else if (name == "bp_high") p.input_high_hz = v;
  else if (name == "bp_peak") p.input_peak = v;
  else if (name == "bp_kaiser") p.input_window = {cd::window_kind::kaiser, v};
  else if (name == "bp_window") p.input_window = {static_cast<cd::window_kind>(static_cast<int>(v)), 0.0};
  else if (name == "bp_dip") p.input_dip = v;
  else if (name == "bp_dip_hz") p.input_dip_hz = v;
  else if (name == "bp_dip_kaiser") p.input_dip_kaiser = v;
  else if (name == "sec_r") p.disc_radius = v;
  else if (name == "sec_b0") p.disc_b0 = v;
  else if (name == "sec_peak") p.disc_peak = v;
  else if (name == "lp_fc") p.lowpass_cutoff_hz = v;
  else if (name == "lp_kaiser") p.lowpass_window = {cd::window_kind::kaiser, v};
  else if (name == "lp_window") p.lowpass_window = {static_cast<cd::window_kind>(static_cast<int>(v)), 0.0};
  else if (name == "lp_lift") p.lowpass_equalise = v;
  else if (name == "lp_dc") p.lowpass_dc_gain = v;
  else if (name == "bp_ls") p.input_method = v != 0.0 ? cd::fir_method::least_squares : cd::fir_method::windowed;
  else if (name == "bp_ls_ramp") p.input_ls_transition_hz = v;
  else if (name == "bp_ls_centre") p.input_ls_centre = v;
  else if (name == "bp_ls_space") p.input_ls_space = v;
  else if (name == "bp_ls_stop_w") p.input_ls_stop_weight = v;
  else if (name == "lp_ls") p.lowpass_method = v != 0.0 ? cd::fir_method::least_squares : cd::fir_method::windowed;
  else if (name == "lp_ls_400") p.lowpass_ls_gain[0] = v;
  else if (name == "lp_ls_600") p.lowpass_ls_gain[1] = v;
  else if (name == "lp_ls_800") p.lowpass_ls_gain[2] = v;
  else if (name == "lp_ls_1200") p.lowpass_ls_gain[3] = v;
  else if (name == "lp_ls_stop") p.lowpass_ls_stop_hz = v;
  else if (name == "lp_ls_stop_w") p.lowpass_ls_stop_weight = v;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto p = cd::committed_parameters();
  const auto t = cd::design(p);
  if (argc > 1 && std::strcmp(argv[1], "--report") == 0) {
    report(t);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--emit") == 0) {
    cd::parameters q = p;
    for (int i = 2; i + 1 < argc && std::strcmp(argv[i], "--set") == 0; i += 2) {
      const std::string kv = argv[i + 1];
      const auto eq = kv.find('=');
      if (eq == std::string::npos || !set_parameter(q, kv.substr(0, eq), std::atof(kv.c_str() + eq + 1))) {
        std::fprintf(stderr, "bad --set %s\n", kv.c_str());
        return 2;
      }
    }
    std::fputs(cd::emit_source(q, cd::design(q)).c_str(), stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--clip-study") == 0) {
    cd::clip_study_options o;
    cd::parameters q = p;
    for (int i = 2; i + 1 < argc; i += 2) {
      const std::string a = argv[i];
      if (a == "--set") {
        const std::string kv = argv[i + 1];
        const auto eq = kv.find('=');
        if (eq == std::string::npos || !set_parameter(q, kv.substr(0, eq), std::atof(kv.c_str() + eq + 1))) {
          std::fprintf(stderr, "bad --set %s\n", kv.c_str());
          return 2;
        }
      } else if (a == "--messages") o.messages = std::max(1, std::atoi(argv[i + 1]));
      else if (a == "--overdrive") o.overdrive_db = std::atof(argv[i + 1]);
      else if (a == "--threads") o.threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
      else if (a == "--seed") o.seed = std::strtoull(argv[i + 1], nullptr, 10);
      else {
        std::fprintf(stderr, "unknown option %s\n", a.c_str());
        return 2;
      }
    }
    cd::clip_study(cd::design(q), o);
    return 0;
  }
  if (argc > 1 && (std::strcmp(argv[1], "--evaluate") == 0 || std::strcmp(argv[1], "--search") == 0)) {
    const bool search = std::strcmp(argv[1], "--search") == 0;
    int candidates = 0;
    int first_option = 2;
    if (search) {
      if (argc < 3) return 2;
      candidates = std::atoi(argv[2]);
      first_option = 3;
    }
    cd::corpus_options o;
    cd::parameters start = p;
    uint64_t search_seed = 0;
    bool keep_every_row = false;
    bool against_committed = false;
    bool by_surplus = false;
    double min_clip10 = 0.0;
    bool bp_no_wrap = false;
    for (int i = first_option; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--quick") {
        o.clip_messages = 60, o.snr_messages = 300, o.twist_messages = 60, o.outside_messages = 60;
        o.dtmf_minutes = 20, o.dtmf_cid_sequences = 300, o.tone_minutes = 20;
      } else if (a == "--corpus-factor" && i + 1 < argc) {
        const double f = std::max(0.1, std::atof(argv[++i]));
        o.clip_messages = static_cast<int>(o.clip_messages * f), o.snr_messages = static_cast<int>(o.snr_messages * f);
        o.twist_messages = static_cast<int>(o.twist_messages * f);
        o.outside_messages = static_cast<int>(o.outside_messages * f);
        o.dtmf_minutes *= f, o.dtmf_cid_sequences = static_cast<int>(o.dtmf_cid_sequences * f), o.tone_minutes *= f;
      } else if (a == "--no-worse") {
        keep_every_row = true;
      } else if (a == "--against-committed") {
        against_committed = true;
      } else if (a == "--bp-no-wrap") {
        bp_no_wrap = true;
      } else if (a == "--min-clip10" && i + 1 < argc) {
        min_clip10 = std::atof(argv[++i]);
      } else if (a == "--surplus") {
        against_committed = true, by_surplus = true;
      } else if (a == "--threads" && i + 1 < argc) {
        o.threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
      } else if (a == "--set" && i + 1 < argc) {
        const std::string kv = argv[++i];
        const auto eq = kv.find('=');
        if (eq == std::string::npos || !set_parameter(start, kv.substr(0, eq), std::atof(kv.c_str() + eq + 1))) {
          std::fprintf(stderr, "bad --set %s\n", kv.c_str());
          return 2;
        }
      } else if (a == "--seed" && i + 1 < argc) {
        o.seed = std::strtoull(argv[++i], nullptr, 10);
      } else if (a == "--search-seed" && i + 1 < argc) {
        search_seed = std::strtoull(argv[++i], nullptr, 10);
      } else {
        std::fprintf(stderr, "unknown option %s\n", a.c_str());
        return 2;
      }
    }
    const cd::corpus c(o);
    cd::parameters best = start;
    cd::scores best_s = cd::evaluate(best, c);
    // The rows a --no-worse search must keep: the start's, or the committed
    // set's (a start in another family need not equal it).
    const cd::scores start_s = against_committed ? cd::evaluate(p, c) : best_s;
    std::printf("start: %s\n  %s\n", parameter_text(best).c_str(), score_text(best_s, c).c_str());
    std::fflush(stdout);
    rng r{0x9E3779B97F4A7C15ull ^ (o.seed + 7919 * search_seed)};
    for (int k = 0; k < candidates; ++k) {
      const double size = k < candidates / 2 ? 1.0 : 0.5;
      const bool ls = start.input_method == cd::fir_method::least_squares ||
                      start.lowpass_method == cd::fir_method::least_squares;
      const cd::parameters q = ls ? neighbour_ls(best, r, size) : neighbour(best, r, size, start.input_dip != 0.0);
      const cd::scores s = cd::evaluate(q, c);
      // Against the committed set, every point short of it on a row costs
      // 1000 of merit: the search first closes the gap, then improves.
      const auto value = [&](const cd::scores& x) {
        if (!against_committed) return x.merit();
        return (by_surplus ? surplus(x, start_s) : x.merit()) - 1000.0 * deficit(x, start_s);
      };
      const bool clip10_kept = std::min(s.clip_pct[0][3], s.clip_pct[1][3]) >= min_clip10 &&
                               (!bp_no_wrap || s.input_abs_sum <= 32767);
      if (clip10_kept && value(s) > value(best_s) && (!keep_every_row || no_worse(s, start_s))) {
        best = q, best_s = s;
        std::printf("%d: %s\n  %s\n", k, parameter_text(best).c_str(), score_text(best_s, c).c_str());
        if (against_committed)
          std::printf("  short of the committed set by %.2f, ahead by %.2f\n", deficit(best_s, start_s),
                      surplus(best_s, start_s));
        std::fflush(stdout);
      }
    }
    return 0;
  }
  std::fputs(cd::emit_source(p, t).c_str(), stdout);
  return 0;
}
