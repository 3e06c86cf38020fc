/*
 * Generates, joins, sums and measures signals held as double samples on the 16-bit PCM scale. Sums
 * may exceed that range until to_pcm clips them. dbm0_to_amplitude and power_to_dbm0 agree for a
 * sine, which lets add_noise_snr turn a measured power into the level that white_noise expects.
 */
#include "signals/signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessic::synth {

// A sine at 3.14 dBm0 peaks at 32768; 20 dB less, -16.86 dBm0, peaks at 3276.8.
double dbm0_to_amplitude(double dbm0) { return 32768.0 * std::pow(10.0, (dbm0 - 3.14) / 20.0); }

double power_to_dbm0(double ms) {
  // A sine of amplitude A has mean square A^2 / 2.
  return 20.0 * std::log10(std::sqrt(2.0 * ms) / 32768.0) + 3.14;
}

signal tone(double freq, double dbm0, std::size_t n, double phase) {
  signal s(n);
  const double a = dbm0_to_amplitude(dbm0);
  const double w = 2.0 * std::numbers::pi * freq / kSampleRate;
  for (std::size_t i = 0; i < n; ++i) s[i] = a * std::sin(w * static_cast<double>(i) + phase);
  return s;
}

signal silence(std::size_t n) { return signal(n, 0.0); }

void append(signal& a, const signal& b) { a.insert(a.end(), b.begin(), b.end()); }

void mix(signal& a, const signal& b, std::size_t offset) {
  // Zero-fills a up to the end of b; a longer a keeps its length.
  if (a.size() < offset + b.size()) a.resize(offset + b.size(), 0.0);
  for (std::size_t i = 0; i < b.size(); ++i) a[offset + i] += b[i];
}

void scale_db(signal& a, double db) {
  const double g = std::pow(10.0, db / 20.0);
  for (double& v : a) v *= g;
}

double mean_square(const signal& a, std::size_t from, std::size_t to) {
  // A to of 0 or beyond the end means the end of the signal.
  if (to == 0 || to > a.size()) to = a.size();
  if (from >= to) return 0.0;
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += a[i] * a[i];
  return sum / static_cast<double>(to - from);
}

uint64_t noise_source::next() {
  // splitmix64: small, fast and identical everywhere.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 53 bits fit a double exactly, so the result is a multiple of 2^-53 and stays below 1.
double noise_source::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

// Two uniform draws yield two values; the sine one is kept, so the next call draws nothing.
double noise_source::gaussian() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  // Box-Muller; 1 - u keeps the logarithm finite.
  const double u1 = 1.0 - uniform();
  const double u2 = uniform();
  const double r = std::sqrt(-2.0 * std::log(u1));
  spare_ = r * std::sin(2.0 * std::numbers::pi * u2);
  has_spare_ = true;
  return r * std::cos(2.0 * std::numbers::pi * u2);
}

signal white_noise(std::size_t n, double dbm0, uint64_t seed) {
  noise_source src(seed);
  // Same power as a sine at that level: rms = A / sqrt(2).
  const double rms = dbm0_to_amplitude(dbm0) / std::sqrt(2.0);
  signal s(n);
  for (double& v : s) v = rms * src.gaussian();
  return s;
}

double add_noise_snr(signal& a, double snr_db, uint64_t seed, std::size_t from, std::size_t to) {
  // Power is measured before mixing, over from to to only, but the noise is added to the whole
  // signal. A ratio of 20 dB makes pn a hundredth of ps.
  const double ps = mean_square(a, from, to);
  const double pn = ps / std::pow(10.0, snr_db / 10.0);
  const double level = power_to_dbm0(pn);
  mix(a, white_noise(a.size(), level, seed));
  return level;
}

std::vector<int16_t> to_pcm(const signal& a) {
  std::vector<int16_t> out(a.size());
  std::transform(a.begin(), a.end(), out.begin(), [](double v) {
    // Clamping must come before the cast, since converting an out-of-range double to int16_t is
    // undefined.
    const double r = std::nearbyint(v);
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
  });
  return out;
}

}  // namespace tessic::synth
