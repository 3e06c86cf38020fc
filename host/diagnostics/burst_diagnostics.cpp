#include "host/diagnostics/burst_diagnostics.h"

#include "host/diagnostics/spectral_tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace tessic::diagnostics {
namespace {

constexpr double kBitRate = 1200.0;
constexpr double kCentreHz = 1700.0;  // halfway between the tones of either standard
constexpr double kBellMark = 1200.0, kBellSpace = 2200.0;
constexpr double kV23Mark = 1300.0, kV23Space = 2100.0;
// Mark tones searched: either standard's mark 5 % off at most.
constexpr double kMarkLoHz = 1100.0, kMarkHiHz = 1420.0;
constexpr double kCentreLoHz = 1600.0, kCentreHiHz = 1800.0;

// Analysis frames: 10 ms, every 5 ms.
constexpr std::size_t kFrame = 80;
constexpr std::size_t kHop = 40;
constexpr std::size_t kGuard = 40;         // trimmed off each end of a stretch before measuring it
constexpr std::size_t kMaxGapFrames = 2;   // inactive frames bridged within a stretch
constexpr std::size_t kLookBack = 12000;   // 1.5 s before the carrier notice
constexpr std::size_t kNoLastByteSpan = 24000;  // 3 s after it when no byte came
constexpr std::size_t kNoiseSpan = 4000;   // 0.5 s of silence before the burst
constexpr std::size_t kNoiseFrame = 160;
constexpr double kMinExplained = 0.4;  // of a seizure's energy by the fitted alternation
// The telephone band the noise and the SNR are measured in, and how far from
// the burst's tones the noise is taken.
constexpr double kBandLoHz = 300.0, kBandHiHz = 3400.0;
constexpr double kToneGuardHz = 100.0;

struct frame_info {
  double power = 0.0;  // mean square
  double mark = 0.0;   // share of the power in the mark line
  double centre = 0.0; // share in the seizure's centre line
};

double ms_of(std::size_t samples) { return static_cast<double>(samples) / 8.0; }


std::span<const double> trimmed(const std::vector<double>& x, std::size_t from, std::size_t to) {
  if (to > from + 4 * kGuard) {
    from += kGuard;
    to -= kGuard;
  }
  return std::span<const double>(x).subspan(from, to - from);
}

struct tone_amplitudes {
  double mark = 0.0;
  double space = 0.0;
  double bit_rate = kBitRate;
};

// Least-squares fit of a phase-continuous alternation to the seizure, for the
// amplitude of each tone. Relative to the centre frequency fc, the phase of
// the alternation is a triangle: it falls by 2 pi d / R over a mark bit and
// rises back over a space bit (d = fc - mark, R the bit rate). For a bit
// phase tau the samples split into mark and space ones, each of the form
// A cos(2 pi fc n / 8000 + psi(n) + phi): two linear fits of two terms.
// The bit phase is searched, coarse then fine, for the best fit. R is the
// distance of the seizure's lines at fc - R/2 and fc + R/2.
// spectrum: the seizure's own (tone_spectrum of it).
std::optional<tone_amplitudes> fit_seizure(std::span<const double> seizure, const tone_spectrum& spectrum,
                                           double centre_hz, double mark_hz) {
  tone_amplitudes t;
  const auto upper = spectrum.strongest(centre_hz + kBitRate / 2 - 30.0, centre_hz + kBitRate / 2 + 30.0);
  const auto lower = spectrum.strongest(centre_hz - kBitRate / 2 - 30.0, centre_hz - kBitRate / 2 + 30.0);
  if (upper && lower && std::abs(upper->hz - lower->hz - kBitRate) < 0.03 * kBitRate) t.bit_rate = upper->hz - lower->hz;
  const double d = centre_hz - mark_hz;
  if (!(d > 0.0)) return std::nullopt;
  const double bit = kRate / t.bit_rate;  // samples per bit
  const double swing = 2.0 * std::numbers::pi * d / t.bit_rate;
  const std::size_t samples = seizure.size();
  std::vector<double> base_c(samples), base_s(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const double w = 2.0 * std::numbers::pi * centre_hz * static_cast<double>(i) / kRate;
    base_c[i] = std::cos(w);
    base_s[i] = std::sin(w);
  }
  struct fit {
    double energy = -1.0;
    double mark = 0.0, space = 0.0;
  };
  const double step = swing / bit;  // phase change of psi per sample within a bit
  const double rc = std::cos(step), rs = std::sin(step);
  const auto fit_at = [&](double tau, std::size_t n) {
    // Normal equations of [cos, sin] for mark (0) and space (1) samples;
    // the current bit's sums held in locals (stored back at its end), so
    // that they add in registers, in the same order.
    double cc[2] = {}, cs[2] = {}, ss[2] = {}, xc[2] = {}, xs[2] = {};
    double lcc = 0.0, lcs = 0.0, lss = 0.0, lxc = 0.0, lxs = 0.0;
    long long bit_index = std::numeric_limits<long long>::min();
    double pc = 1.0, ps = 0.0;
    int space = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double u = (static_cast<double>(i) - tau) / bit;
      const double k = std::floor(u);
      if (static_cast<long long>(k) != bit_index) {
        // A new bit: psi exactly; within the bit it turns by one step a sample.
        if (i > 0) {
          cc[space] = lcc, cs[space] = lcs, ss[space] = lss, xc[space] = lxc, xs[space] = lxs;
        }
        bit_index = static_cast<long long>(k);
        space = static_cast<int>(bit_index & 1);
        lcc = cc[space], lcs = cs[space], lss = ss[space], lxc = xc[space], lxs = xs[space];
        const double frac = u - k;
        const double psi = -swing * (space ? 1.0 - frac : frac);
        pc = std::cos(psi);
        ps = std::sin(psi);
      } else if (space) {
        const double c = pc * rc - ps * rs;
        ps = ps * rc + pc * rs;
        pc = c;
      } else {
        const double c = pc * rc + ps * rs;
        ps = ps * rc - pc * rs;
        pc = c;
      }
      const double c = base_c[i] * pc - base_s[i] * ps;
      const double s = base_s[i] * pc + base_c[i] * ps;
      lcc += c * c;
      lcs += c * s;
      lss += s * s;
      lxc += seizure[i] * c;
      lxs += seizure[i] * s;
    }
    if (n > 0) cc[space] = lcc, cs[space] = lcs, ss[space] = lss, xc[space] = lxc, xs[space] = lxs;
    fit f;
    f.energy = 0.0;
    double amp[2] = {};
    for (int k = 0; k < 2; ++k) {
      const double det = cc[k] * ss[k] - cs[k] * cs[k];
      if (!(det > 0.0)) return fit{};
      const double a = (ss[k] * xc[k] - cs[k] * xs[k]) / det;
      const double b = (cc[k] * xs[k] - cs[k] * xc[k]) / det;
      f.energy += a * xc[k] + b * xs[k];
      amp[k] = std::hypot(a, b);
    }
    f.mark = amp[0];
    f.space = amp[1];
    return f;
  };
  // Coarse: half-sample steps over the first 100 ms; fine: the whole stretch.
  double best_tau = 0.0;
  double best_energy = -1.0;
  for (double tau = 0.0; tau < 2.0 * bit; tau += 0.5) {
    const fit f = fit_at(tau, std::min<std::size_t>(samples, 800));
    if (f.energy > best_energy) {
      best_energy = f.energy;
      best_tau = tau;
    }
  }
  fit best;
  for (double tau = best_tau - 0.5; tau <= best_tau + 0.5; tau += 0.05) {
    const fit f = fit_at(tau, samples);
    if (f.energy > best.energy) best = f;
  }
  if (!(best.mark > 0.0) || !(best.space > 0.0)) return std::nullopt;
  // A stretch the alternation explains poorly was no seizure (or is mostly
  // noise): no amplitudes from it. A seizure at 5 dB SNR explains about 3/4.
  double total = 0.0;
  for (const double v : seizure) total += v * v;
  if (!(best.energy >= kMinExplained * total)) return std::nullopt;
  t.mark = best.mark;
  t.space = best.space;
  return t;
}

// The samples less their least-squares line: what is left of a stretch
// without DC, its drift after a line reversal or a ring's slow swing.
void remove_line(std::span<const double> x, std::span<double> out) {
  const std::size_t n = x.size();
  if (n == 0) return;
  const double mid = (static_cast<double>(n) - 1.0) / 2.0;
  double sx = 0.0, sxi = 0.0, sii = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = static_cast<double>(i) - mid;
    sx += x[i];
    sxi += x[i] * u;
    sii += u * u;
  }
  const double mean = sx / static_cast<double>(n), slope = sii > 0.0 ? sxi / sii : 0.0;
  for (std::size_t i = 0; i < n; ++i) out[i] = x[i] - mean - slope * (static_cast<double>(i) - mid);
}

// Mean square of a stretch less its line: the power of what sounds in it.
double line_power(std::span<const double> x) {
  // A frame's rest in a buffer kept per thread: the frames of a burst are
  // measured by the hundred, each of at most a few hundred samples.
  thread_local std::vector<double> rest;
  if (rest.size() < x.size()) rest.resize(x.size());
  const auto r = std::span<double>(rest).first(x.size());
  remove_line(x, r);
  return mean_square(r);
}

// Where the last character's last space bit ends in x[from, to): the FSK
// discriminated sample by sample (mixed down to the centre between the
// tones, a moving sum of kDiscriminatorTaps, the phase step between samples),
// the last run of kMinSpaceRun samples on the space side whose power is at
// least a quarter of the stretch's median (noise after the burst does not
// count). Nullopt when there is none.
constexpr std::size_t kDiscriminatorTaps = 6;  // about a bit: the images of the mixing at 2.9-3.9 kHz fall to 4-10 %
constexpr std::size_t kMinSpaceRun = 3;
std::optional<double> last_space_end(std::span<const double> x, std::size_t from, std::size_t to, double mark_hz,
                                     double space_hz) {
  to = std::min(to, x.size());
  if (to < from + 4 * kDiscriminatorTaps) return std::nullopt;
  const double centre = (mark_hz + space_hz) / 2.0;
  const double omega = 2.0 * std::numbers::pi * centre / kRate;
  const bool space_above = space_hz > mark_hz;
  std::vector<std::complex<double>> mixed(to - from);
  for (std::size_t i = from; i < to; ++i) mixed[i - from] = x[i] * std::polar(1.0, -omega * static_cast<double>(i));
  std::vector<std::complex<double>> z(mixed.size());
  std::complex<double> acc = 0.0;
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    acc += mixed[i];
    if (i >= kDiscriminatorTaps) acc -= mixed[i - kDiscriminatorTaps];
    z[i] = acc;
  }
  std::vector<double> power(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) power[i] = std::norm(z[i]);
  std::vector<double> sorted(power.begin() + kDiscriminatorTaps, power.end());
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double floor = sorted[sorted.size() / 2] / 4.0;
  std::size_t run = 0;
  for (std::size_t i = z.size(); i-- > kDiscriminatorTaps;) {
    const double step = std::arg(z[i] * std::conj(z[i - 1]));
    const bool space = power[i] >= floor && power[i - 1] >= floor && (space_above ? step > 0.0 : step < 0.0);
    run = space ? run + 1 : 0;
    // The run's last sample is i + run - 1; the moving sum lags the audio
    // by (taps - 1) / 2, and a sample's phase step lies between two samples.
    if (run == kMinSpaceRun)
      return static_cast<double>(from + i + run - 1) - (static_cast<double>(kDiscriminatorTaps) - 1.0) / 2.0 + 0.5;
  }
  return std::nullopt;
}

// Power in the telephone band of 20 ms of audio (kNoiseFrame samples), as a
// mean square: the frame's mean and linear trend taken out (DC and its drift
// after a line reversal, a ring's slow swing), a Hann window, the DFT's 50 Hz
// bins from kBandLoHz to kBandHiHz (the two edge bins at half weight: 3100 Hz
// in all). Bins within kToneGuardHz of a tone in avoid_hz are left out and
// the rest scaled to the whole band, so that white noise reads the same.
double band_power(std::span<const double> frame, std::span<const double> avoid_hz) {
  constexpr std::size_t n = kNoiseFrame;
  constexpr double bin_hz = kRate / static_cast<double>(n);
  // Bins k0 .. k1 (63 of them), padded to an even count. The DFT of every
  // bin is run at once, sample by sample: each bin's sums take the same
  // products in the same order as a bin on its own, so the same bits, but
  // in independent lanes the compiler can put side by side.
  constexpr std::size_t kBins = 64;
  struct tables {
    std::array<double, n> window{};
    double window_energy = 0.0;
    std::size_t k0 = 0, k1 = 0;
    std::array<std::array<double, kBins>, n> cos{}, sin{};  // of 2 pi (i k mod n) / n, [i][k - k0]
    tables() {
      k0 = static_cast<std::size_t>(std::lround(kBandLoHz / bin_hz));
      k1 = static_cast<std::size_t>(std::lround(kBandHiHz / bin_hz));
      std::array<double, n> c{}, s{};
      for (std::size_t i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        c[i] = std::cos(a);
        s[i] = std::sin(a);
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
        window_energy += window[i] * window[i];
      }
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t b = 0; b < kBins; ++b) {
          const std::size_t phase = i * (k0 + b) % n;
          cos[i][b] = c[phase];
          sin[i][b] = s[phase];
        }
    }
  };
  static const tables t;
  static_assert(kBins % 2 == 0);
  if (frame.size() != n || t.k1 >= t.k0 + kBins) return 0.0;
  std::array<double, n> y{};
  remove_line(frame, y);
  for (std::size_t i = 0; i < n; ++i) y[i] *= t.window[i];

  std::array<double, kBins> re{}, im{};
  for (std::size_t i = 0; i < n; ++i) {
    const double v = y[i];
    for (std::size_t b = 0; b < kBins; ++b) {
      re[b] += v * t.cos[i][b];
      im[b] -= v * t.sin[i][b];
    }
  }
  const std::size_t k0 = t.k0, k1 = t.k1;
  double sum = 0.0, used = 0.0, all = 0.0;
  for (std::size_t k = k0; k <= k1; ++k) {
    const double weight = k == k0 || k == k1 ? 0.5 : 1.0;
    all += weight;
    bool near_tone = false;
    for (const double hz : avoid_hz) near_tone = near_tone || std::abs(static_cast<double>(k) * bin_hz - hz) <= kToneGuardHz;
    if (near_tone) continue;
    const double r = re[k - k0], m = im[k - k0];
    sum += weight * (r * r + m * m);
    used += weight;
  }
  if (!(used > 0.0)) return 0.0;
  // Parseval: one-sided bins, the window's energy.
  return 2.0 * sum / (static_cast<double>(n) * t.window_energy) * all / used;
}

}  // namespace

std::string_view fsk_kind_name(fsk_kind k) {
  switch (k) {
    case fsk_kind::bell202: return "bell202";
    case fsk_kind::v23: return "v23";
    case fsk_kind::unknown: break;
  }
  return "unknown";
}

std::optional<fsk_burst_diagnostics> measure_fsk_burst(std::span<const int16_t> audio, const burst_hints& hints) {
  const std::size_t carrier = std::min(hints.carrier_sample, audio.size());
  const std::size_t w0 = carrier > kLookBack ? carrier - kLookBack : 0;
  std::size_t w1 = hints.last_byte_sample ? *hints.last_byte_sample + 160 : carrier + kNoLastByteSpan;
  w1 = std::min(std::max(w1, carrier), audio.size());
  if (carrier < w0 + 3 * kFrame) return std::nullopt;
  std::vector<double> x(audio.begin() + static_cast<std::ptrdiff_t>(w0), audio.begin() + static_cast<std::ptrdiff_t>(w1));
  const std::size_t c = carrier - w0;  // the carrier notice within x

  // Reference mark: the 40 ms ending 20 ms before the notice's block.
  const std::size_t ref1 = c >= 160 + kFrame ? c - 160 : c;
  const std::size_t ref0 = ref1 > 320 ? ref1 - 320 : 0;
  if (ref1 < ref0 + kFrame) return std::nullopt;
  const auto ref = std::span<const double>(x).subspan(ref0, ref1 - ref0);
  const auto mark_guess = strongest_tone(ref, kMarkLoHz, kMarkHiHz);
  const double ref_power = line_power(ref);
  if (!mark_guess || !(ref_power > 0.0)) return std::nullopt;
  const double ref_share = mark_guess->amplitude * mark_guess->amplitude / 2.0 / ref_power;
  if (ref_share < 0.25) return std::nullopt;  // no steady tone: not a mark
  const double fm0 = mark_guess->hz;

  // The seizure's centre line, were the space off by the mark's share.
  const double centre_guess =
      kCentreHz * fm0 / (std::abs(fm0 - kBellMark) < std::abs(fm0 - kV23Mark) ? kBellMark : kV23Mark);

  // Frames: power and the shares of the mark and centre lines.
  const std::size_t frames = x.size() >= kFrame ? (x.size() - kFrame) / kHop + 1 : 0;
  std::vector<frame_info> f(frames);
  std::vector<double> powers(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto s = std::span<const double>(x).subspan(i * kHop, kFrame);
    f[i].power = powers[i] = line_power(s);
    if (f[i].power > 0.0) {
      const auto [am, ac] = tone_amplitude_pair(s, {fm0, centre_guess});
      f[i].mark = am * am / 2.0 / f[i].power;
      f[i].centre = ac * ac / 2.0 / f[i].power;
    }
  }
  // Activity: halfway (in dB) between the quietest tenth of the frames and the mark.
  std::nth_element(powers.begin(), powers.begin() + static_cast<std::ptrdiff_t>(frames / 10), powers.end());
  const double quiet = powers[frames / 10];
  const double threshold = quiet > ref_power * 1e-6 ? std::sqrt(quiet * ref_power) : ref_power * 1e-3;
  const auto active = [&](std::size_t i) { return f[i].power >= threshold; };
  const auto is_mark = [&](std::size_t i) { return active(i) && f[i].mark >= 0.5 * ref_share; };
  const auto is_seizure = [&](std::size_t i) { return active(i) && !is_mark(i) && f[i].centre >= 0.15; };
  const auto centre_of = [](std::size_t i) { return i * kHop + kFrame / 2; };

  // Steady mark around the reference.
  std::size_t m_first = std::min((ref0 + ref1) / 2 / kHop, frames - 1);
  if (!is_mark(m_first)) return std::nullopt;
  std::size_t m_last = m_first;
  while (m_first > 0 && is_mark(m_first - 1)) --m_first;
  while (m_last + 1 < frames && is_mark(m_last + 1)) ++m_last;
  std::size_t mark0 = centre_of(m_first) - kFrame / 2;
  const std::size_t mark1 = centre_of(m_last) + kFrame / 2;
  if (ms_of(mark1 - mark0) < kMinMarkMs) return std::nullopt;

  // Seizure before it, bridging short gaps.
  std::size_t s_first = m_first;
  for (std::size_t i = m_first, gap = 0; i > 0;) {
    --i;
    if (is_seizure(i)) {
      s_first = i;
      gap = 0;
    } else if (++gap > kMaxGapFrames || is_mark(i)) {
      break;
    }
  }
  std::size_t start = mark0;
  if (s_first < m_first) {
    const std::size_t s0 = centre_of(s_first) - kHop / 2;
    if (ms_of(mark0 - s0) >= kMinSeizureMs) start = s0;
  }
  // The onset to the sample: where a 2.5 ms window first holds half the
  // power of the burst's first 20 ms.
  {
    const std::size_t probe = std::min(start + 160, mark1);
    const double p = line_power(std::span<const double>(x).subspan(start, probe - start));
    const std::size_t from = start >= kHop ? start - kHop : 0;
    for (std::size_t at = from; at + 20 <= start + kHop && at + 20 <= x.size(); ++at)
      if (line_power(std::span<const double>(x).subspan(at, 20)) >= p / 2.0) {
        if (start == mark0)  // no seizure: the mark starts the burst
          start = mark0 = std::min(at + 10, mark1);
        else
          start = std::min(at + 10, mark0);
        break;
      }
  }

  // The message after it: active frames up to the last byte (bridging gaps),
  // less a steady mark at its end.
  std::size_t last_active = m_last;
  for (std::size_t i = m_last + 1, gap = 0; i < frames; ++i) {
    if (active(i)) {
      last_active = i;
      gap = 0;
    } else if (++gap > kMaxGapFrames) {
      break;
    }
  }
  std::size_t last_data = last_active;
  while (last_data > m_last && is_mark(last_data)) --last_data;
  const std::size_t end = centre_of(last_active) + kHop / 2;
  const std::size_t data_end = last_data > m_last ? centre_of(last_data) + kHop / 2 : mark1;

  fsk_burst_diagnostics d;
  d.start_sample = w0 + start;
  d.mark_sample = w0 + mark0;
  d.message_sample = w0 + mark1;
  d.end_sample = w0 + std::max(end, mark1);
  d.seizure_ms = ms_of(mark0 - start);
  d.seizure_bits = static_cast<unsigned>(std::lround(d.seizure_ms * kBitRate / 1000.0));
  d.mark_ms = ms_of(mark1 - mark0);
  if (hints.last_byte_sample) d.message_ms = ms_of(data_end - mark1);
  if (hints.first_ring_sample)
    d.after_ring_ms = (static_cast<double>(d.start_sample) - static_cast<double>(*hints.first_ring_sample)) / 8.0;

  // Tones.
  const auto mark_tone = strongest_tone(trimmed(x, mark0, mark1), kMarkLoHz, kMarkHiHz);
  if (!mark_tone) return std::nullopt;
  const bool bell = std::abs(mark_tone->hz - kBellMark) < std::abs(mark_tone->hz - kV23Mark);
  const double nominal_mark = bell ? kBellMark : kV23Mark;
  if (std::abs(mark_tone->hz - nominal_mark) <= 0.05 * nominal_mark) d.standard = bell ? fsk_kind::bell202 : fsk_kind::v23;
  d.mark = measured_tone{mark_tone->hz, nominal_mark, amplitude_dbm0(mark_tone->amplitude)};
  d.level_dbm0 = d.mark->dbm0;
  if (start < mark0) {
    const auto seizure = trimmed(x, start, mark0);
    const tone_spectrum spectrum(seizure);  // the centre line and the fit's two lines
    const auto centre = spectrum.strongest(kCentreLoHz, kCentreHiHz);
    if (centre) {
      const double space_hz = 2.0 * centre->hz - mark_tone->hz;
      const auto levels = fit_seizure(seizure, spectrum, centre->hz, mark_tone->hz);
      // A space far from the standard's means the stretch was no seizure.
      const double nominal_space = bell ? kBellSpace : kV23Space;
      if (levels && std::abs(space_hz - nominal_space) <= 0.05 * nominal_space) {
        // The mark's amplitude from both stretches, each by its samples.
        const auto nm = static_cast<double>(trimmed(x, mark0, mark1).size());
        const auto ns = static_cast<double>(seizure.size()) / 2.0;
        d.mark->dbm0 = amplitude_dbm0((mark_tone->amplitude * nm + levels->mark * ns) / (nm + ns));
        d.space = measured_tone{space_hz, bell ? kBellSpace : kV23Space, amplitude_dbm0(levels->space)};
        d.level_dbm0 = (d.mark->dbm0 + d.space->dbm0) / 2.0;
        d.twist_db = d.mark->dbm0 - d.space->dbm0;
      }
    }
  }

  // The message's end: the last stop bit, after the last byte's last space
  // bit (its start bit when every data bit is a mark), within the modulation.
  if (d.message_ms && hints.last_byte) {
    const double space_hz = d.space ? d.space->hz : (bell ? kBellSpace : kV23Space) * mark_tone->hz / nominal_mark;
    const std::size_t modulation_end = std::max(end, mark1);
    if (const auto e = last_space_end(x, mark1, modulation_end + kHop, mark_tone->hz, space_hz)) {
      int last_space = 0;  // the start bit
      for (int b = 0; b < 8; ++b)
        if (!((*hints.last_byte >> b) & 1)) last_space = b + 1;
      const double stop_end = *e + static_cast<double>(9 - last_space) * kRate / kBitRate;
      if (stop_end > static_cast<double>(mark1) && stop_end <= static_cast<double>(modulation_end + kHop))
        d.message_ms = (stop_end - static_cast<double>(mark1)) / 8.0;
    }
  }

  // Noise: the median 20 ms power in the telephone band, away from the
  // burst's tones, in the half second before the burst (the median leaves
  // out a ring, an alert tone or a click there). The burst's power is taken
  // in the same band, frame by frame.
  const double mark_hz = d.mark ? d.mark->hz : nominal_mark;
  const double space_hz = d.space ? d.space->hz : (bell ? kBellSpace : kV23Space);
  const double tones[] = {mark_hz, space_hz};
  const std::size_t n1 = d.start_sample > kNoiseFrame ? d.start_sample - kNoiseFrame : 0;
  const std::size_t n0 = n1 > kNoiseSpan ? n1 - kNoiseSpan : 0;
  std::vector<double> noise;
  std::vector<double> frame(kNoiseFrame);
  for (std::size_t at = n0; at + kNoiseFrame <= n1; at += kNoiseFrame) {
    std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), kNoiseFrame, frame.begin());
    noise.push_back(band_power(frame, tones));
  }
  const std::size_t burst_end = std::max(end, mark1);
  double pb = 0.0;
  std::size_t burst_frames = 0;
  for (std::size_t at = start; at + kNoiseFrame <= burst_end; at += kNoiseFrame, ++burst_frames)
    pb += band_power(std::span<const double>(x).subspan(at, kNoiseFrame), {});
  if (burst_frames) pb /= static_cast<double>(burst_frames);
  if (noise.size() >= 3) {
    std::nth_element(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(noise.size() / 2), noise.end());
    const double pn = noise[noise.size() / 2];
    if (pn > 0.0) {
      d.noise_dbm0 = power_dbm0(pn);
      if (pb > pn) d.snr_db = 10.0 * std::log10((pb - pn) / pn);
    }
  }
  return d;
}

}  // namespace tessic::diagnostics
