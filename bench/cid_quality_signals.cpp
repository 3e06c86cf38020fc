/*
 * Builds repeatable test audio without FSK: the same arguments drive the same seeded random draws.
 * Speech-like sound is made spurt by spurt, with resonators shaping each syllable in a scratch
 * buffer that is levelled and then mixed over a noise floor. The tone generator instead appends
 * segments of summed tones until the requested length is reached.
 */
#include "bench/cid_quality_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessic::cid_quality {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Two-pole resonator at a (possibly moving) centre frequency, unity gain
// near its peak.
struct resonator {
  double y1 = 0.0;
  double y2 = 0.0;
  double step(double x, double hz, double bw_hz) {
    const double r = std::exp(-std::numbers::pi * bw_hz / synth::kSampleRate);
    // Recomputed on each call so the centre can glide while y1 and y2 carry the ringing across the
    // change.
    const double c = 2.0 * r * std::cos(kTwoPi * hz / synth::kSampleRate);
    const double y = (1.0 - r) * x + c * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

double between(synth::noise_source& rng, double lo, double hi) { return lo + (hi - lo) * rng.uniform(); }

// Scales s[from, to) to the mean power of a sine at dbm0.
void set_level(synth::signal& s, std::size_t from, std::size_t to, double dbm0) {
  const double ms = synth::mean_square(s, from, to);
  // A silent range has no power to scale, and going on would divide by zero.
  if (ms <= 0.0) return;
  const double a = synth::dbm0_to_amplitude(dbm0);
  // A sine of amplitude a has mean square a*a/2; with a = 1000 and ms = 125000 the gain is
  // sqrt(500000 / 125000) = 2.
  const double g = std::sqrt(a * a / 2.0 / ms);
  for (std::size_t i = from; i < to; ++i) s[i] *= g;
}

}  // namespace

synth::signal speech_like(std::size_t n, uint64_t seed) {
  synth::noise_source rng(seed);
  synth::signal s = synth::white_noise(n, -65.0, seed ^ 0xA5A5ull);
  std::size_t pos = static_cast<std::size_t>(between(rng, 0, 4000));
  while (pos < n) {
    // One talk spurt.
    const auto spurt_end = std::min(n, pos + static_cast<std::size_t>(between(rng, 2400, 12000)));
    const double level = between(rng, -35.0, -8.0);
    const std::size_t spurt_start = pos;
    // Kept apart from s so that levelling the spurt leaves the noise floor alone.
    synth::signal spurt(spurt_end - pos, 0.0);
    std::size_t at = 0;
    while (pos + at < spurt_end) {
      const auto len = std::min(spurt_end - pos - at, static_cast<std::size_t>(between(rng, 640, 2000)));
      const bool voiced = rng.uniform() < 0.75;
      const double f0a = between(rng, 80.0, 260.0);
      const double f0b = f0a * between(rng, 0.85, 1.15);
      const double formant[3][2] = {{between(rng, 250, 900), between(rng, 250, 900)},
                                    {between(rng, 800, 2600), between(rng, 800, 2600)},
                                    {between(rng, 2200, 3400), between(rng, 2200, 3400)}};
      const double bw[3] = {between(rng, 60, 160), between(rng, 80, 220), between(rng, 120, 300)};
      const double fric = between(rng, 2500, 3800);
      resonator res[3];
      resonator hiss;
      double phase = rng.uniform();
      for (std::size_t i = 0; i < len; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(len);
        // Rises from 0 to 1 at mid-syllable and falls back, so syllables join without clicks.
        const double env = 0.5 - 0.5 * std::cos(kTwoPi * t);
        double v;
        if (voiced) {
          phase += (f0a + (f0b - f0a) * t) / synth::kSampleRate;
          double pulse = 0.0;
          if (phase >= 1.0) {
            // Phase counts cycles; subtracting 1 instead of zeroing keeps the fraction, so pulse
            // spacing averages the true pitch period.
            phase -= 1.0;
            pulse = 1.0;
          }
          double x = pulse + 0.02 * rng.gaussian();
          v = 0.0;
          for (int k = 0; k < 3; ++k) {
            const double hz = formant[k][0] + (formant[k][1] - formant[k][0]) * t;
            v += res[k].step(x, hz, bw[k]) / (1.0 + k);
          }
        } else {
          v = hiss.step(rng.gaussian(), fric, 900.0);
        }
        spurt[at + i] = env * v;
      }
      at += len;
    }
    // Done after the envelopes are applied, so the level is the mean over the whole spurt, fades
    // included.
    set_level(spurt, 0, spurt.size(), level);
    synth::mix(s, spurt, spurt_start);
    // May land past n, which ends the loop.
    pos = spurt_end + static_cast<std::size_t>(between(rng, 800, 6400));  // pause
  }
  s.resize(n);
  return s;
}

synth::signal tone_sums(std::size_t n, uint64_t seed, double lo_hz, double hi_hz) {
  synth::noise_source rng(seed);
  synth::signal s;
  s.reserve(n);
  while (s.size() < n) {
    // The last segment is cut to what is left, so the result has exactly n samples.
    const auto len = std::min(n - s.size(), static_cast<std::size_t>(between(rng, 1600, 16000)));
    synth::signal seg(len, 0.0);
    const int tones = rng.uniform() < 0.5 ? 2 : 3;
    for (int k = 0; k < tones; ++k)
      synth::mix(seg, synth::tone(between(rng, lo_hz, hi_hz), between(rng, -40.0, -5.0), len, kTwoPi * rng.uniform()));
    synth::append(s, seg);
  }
  return s;
}

}  // namespace tessic::cid_quality
