/*
 * Cuts a stretch of audio into overlapping frames, windows and transforms each one, and stores its
 * bin levels in dB. The frame grid comes from first_sample and frame_count, which the two reach
 * functions share with make_spectrogram, so the range a caller keeps matches what the frames read.
 * A change to the rounding or centring here has to be made in both.
 */
#include "host/report/burst_spectrogram.h"

#include "host/diagnostics/real_fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tessic::report {
namespace {

long long first_sample(double from) { return static_cast<long long>(std::floor(from * 8000.0)); }

// Rounds up, so a partial last hop still gets a frame: 0 to 0.01 s is 80 samples and 2 frames, 0
// to 0.0125 s is 100 samples and 3.
long long frame_count(double from, double to) {
  const long long hop = static_cast<long long>(spectrogram::kHop);
  return (static_cast<long long>(std::ceil(to * 8000.0)) - first_sample(from) + hop - 1) / hop;
}

}  // namespace

long long spectrogram_reach_first(double from) {
  return first_sample(from) - static_cast<long long>(spectrogram::kFrameLength / 2);
}

long long spectrogram_reach_last(double from, double to) {
  // An empty or reversed stretch, or a NaN time, gives an empty range.
  if (!(to > from)) return spectrogram_reach_first(from);
  return first_sample(from) + (frame_count(from, to) - 1) * static_cast<long long>(spectrogram::kHop) +
         static_cast<long long>(spectrogram::kFrameLength / 2);
}

spectrogram make_spectrogram(std::span<const int16_t> samples, double from, double to, std::size_t offset) {
  constexpr std::size_t N = spectrogram::kFrameLength;
  constexpr std::size_t hop = spectrogram::kHop;
  spectrogram sg;
  sg.step = static_cast<double>(hop) / 8000.0;
  if (!(to > from)) return sg;
  const long long first = first_sample(from);
  sg.frames = static_cast<std::size_t>(frame_count(from, to));
  // Frame f is centred on sample first + f * hop; its column spans half a hop each side.
  sg.start = (static_cast<double>(first) - hop / 2.0) / 8000.0;
  sg.level.resize(sg.frames * spectrogram::kBins);

  diagnostics::real_fft fft(N);
  double frame[N];
  std::complex<double> spectrum[spectrogram::kBins];
  double window[N];
  double window_sum = 0.0;
  for (std::size_t k = 0; k < N; ++k) {
    window[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / N);
    window_sum += window[k];
  }
  // A full-scale sine of amplitude 32768 on a bin centre gives |X| = 32768 * sum(w) / 2.
  const double full_scale = 32768.0 * window_sum / 2.0;
  // Signed, because a frame near the start begins before sample 0: with from = 0 the first begins
  // at -128.
  const auto base = static_cast<long long>(offset);
  const auto n = static_cast<long long>(samples.size());
  for (std::size_t f = 0; f < sg.frames; ++f) {
    const long long centre = first + static_cast<long long>(f * hop);
    const long long begin = centre - static_cast<long long>(N / 2);
    for (std::size_t k = 0; k < N; ++k) {
      const long long i = begin + static_cast<long long>(k) - base;
      frame[k] = (i >= 0 && i < n) ? window[k] * samples[static_cast<std::size_t>(i)] : 0.0;
    }
    fft.transform(frame, spectrum);
    for (std::size_t b = 0; b < spectrogram::kBins; ++b) {
      // The floor keeps digital silence finite, at -180 dB, where log10(0) would give minus
      // infinity.
      const double mag = std::abs(spectrum[b]) / full_scale;
      sg.level[f * spectrogram::kBins + b] = static_cast<float>(20.0 * std::log10(std::max(mag, 1e-9)));
    }
  }
  return sg;
}

}  // namespace tessic::report
