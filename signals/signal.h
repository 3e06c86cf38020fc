// Test-signal synthesis: tones at a level in dBm0, sums, white noise at a
// given SNR, silence, and the conversion to 16-bit PCM.
//
// Levels follow G.711: full scale is +3.14 dBm0, so a sine at L dBm0 has the
// amplitude 32768 * 10^((L - 3.14) / 20). Signals are built in double
// precision and quantised once, at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessic::synth {

inline constexpr double kSampleRate = 8000.0;

using signal = std::vector<double>;

// Peak amplitude of a sine at the given level.
double dbm0_to_amplitude(double dbm0);
// Level in dBm0 of a mean power (mean square of the samples).
double power_to_dbm0(double mean_square);

// n samples of a sine, freq in Hz, starting at phase (radians).
signal tone(double freq, double dbm0, std::size_t n, double phase = 0.0);
// n samples of silence.
signal silence(std::size_t n);
// Appends b to a.
void append(signal& a, const signal& b);
// Adds b into a sample by sample, starting at a[offset]; a grows if needed.
void mix(signal& a, const signal& b, std::size_t offset = 0);
// Multiplies every sample by a gain in dB.
void scale_db(signal& a, double db);
// Mean square of the samples from..to (to = 0: the end).
double mean_square(const signal& a, std::size_t from = 0, std::size_t to = 0);

// Deterministic Gaussian white noise (the same on every platform for a seed).
class noise_source {
 public:
  explicit noise_source(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  double uniform();   // [0, 1)
  double gaussian();  // mean 0, variance 1
 private:
  uint64_t next();
  uint64_t state_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

// n samples of white noise over 0-4 kHz at the given level.
signal white_noise(std::size_t n, double dbm0, uint64_t seed);
// Adds white noise so that the signal's power over [from, to) over the noise
// power is snr_db. Returns the noise level in dBm0.
double add_noise_snr(signal& a, double snr_db, uint64_t seed, std::size_t from = 0, std::size_t to = 0);

// Rounds to the nearest integer and clips to -32768..32767.
std::vector<int16_t> to_pcm(const signal& a);

}  // namespace tessic::synth
