// Frequency and amplitude of a sinusoid in a stretch of 8 kHz audio.
//
// The coarse search is a windowed, zero-padded FFT (real_fft.h); the peak is
// then refined on the windowed transform itself, evaluated directly, so the
// estimate is not tied to the FFT's bins. For one tone in white noise this is
// the periodogram maximum, which is the least-squares frequency estimate.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tessic::diagnostics {

inline constexpr double kRate = 8000.0;

struct tone_estimate {
  double hz = 0.0;
  double amplitude = 0.0;  // peak amplitude of the sinusoid, in sample units
};

// The strongest sinusoid with a frequency in [lo_hz, hi_hz]; nullopt for
// fewer than 16 samples or an empty band. Thread-safe.
std::optional<tone_estimate> strongest_tone(std::span<const double> x, double lo_hz, double hi_hz);

// The windowed, zero-padded spectrum of one stretch, made once, for the
// strongest sinusoid in several bands of it: strongest(lo, hi) is exactly
// strongest_tone(x, lo, hi). Keeps a copy of what it needs (not x).
class tone_spectrum {
 public:
  explicit tone_spectrum(std::span<const double> x);
  std::optional<tone_estimate> strongest(double lo_hz, double hi_hz) const;

 private:
  std::size_t n_ = 0;                      // transform length; 0 for fewer than 16 samples
  double wsum_ = 0.0;                      // the window's sum
  std::vector<double> windowed_;           // the samples times the window
  std::vector<std::complex<double>> bins_;  // their transform
};

// Peak amplitude of the component at exactly hz (windowed correlation).
double tone_amplitude(std::span<const double> x, double hz);
// The same at two frequencies, in one pass: {tone_amplitude(x, hz[0]), tone_amplitude(x, hz[1])}.
std::array<double, 2> tone_amplitude_pair(std::span<const double> x, const std::array<double, 2>& hz);

// Mean square of the samples (0 for none).
double mean_square(std::span<const double> x);

// Level in dBm0 of a sine of this peak amplitude (G.711: full scale +3.14 dBm0),
// and of a mean power. -inf for 0.
double amplitude_dbm0(double amplitude);
double power_dbm0(double mean_square);

}  // namespace tessic::diagnostics
