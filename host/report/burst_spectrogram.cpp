/*
 * Turns a stretch of 8 kHz audio into dB levels, 129 frequency bins to a 5 ms frame.
 * make_spectrogram fixes the frame grid, then windows, transforms and scales one frame after
 * another through a single pair of FFTW buffers. Each call owns its buffers and plan; only their
 * setup and teardown take the process-wide lock, so the transforms of several threads run side by
 * side.
 */
#include "host/report/burst_spectrogram.h"

#include "host/diagnostics/fftw_planner.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>

namespace tessic::report {
namespace {

// FFTW's planner is not reentrant (executing a plan is): the process's one
// lock, shared with the burst measurements.
std::mutex& planner_mutex() { return diagnostics::fftw_planner_mutex(); }

// Owns one frame's input, output and plan. The plan stays null if either allocation fails, so the
// caller must check it before use. Copying is deleted because two owners would free the same
// buffers.
struct fftw_buffers {
  double* in = nullptr;
  fftw_complex* out = nullptr;
  fftw_plan plan = nullptr;
  fftw_buffers() {
    std::lock_guard<std::mutex> lock(planner_mutex());
    in = fftw_alloc_real(spectrogram::kFrameLength);
    out = fftw_alloc_complex(spectrogram::kBins);
    if (in && out) plan = fftw_plan_dft_r2c_1d(static_cast<int>(spectrogram::kFrameLength), in, out, FFTW_ESTIMATE);
  }
  ~fftw_buffers() {
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (plan) fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
  }
  fftw_buffers(const fftw_buffers&) = delete;
  fftw_buffers& operator=(const fftw_buffers&) = delete;
};

}  // namespace

spectrogram make_spectrogram(std::span<const int16_t> samples, double from, double to) {
  constexpr std::size_t N = spectrogram::kFrameLength;
  constexpr std::size_t hop = spectrogram::kHop;
  spectrogram sg;
  sg.step = static_cast<double>(hop) / 8000.0;
  // Written as a negation so that a NaN bound also ends here, with no frames and an empty level.
  if (!(to > from)) return sg;
  const auto first = static_cast<long long>(std::floor(from * 8000.0));
  const auto last = static_cast<long long>(std::ceil(to * 8000.0));
  // Rounds up to whole hops: 0 to 0.101 s is 808 samples, (808 + 39) / 40 = 21 frames.
  sg.frames = static_cast<std::size_t>((last - first + static_cast<long long>(hop) - 1) / static_cast<long long>(hop));
  // Frame f is centred on sample first + f * hop; its column spans half a hop each side.
  sg.start = (static_cast<double>(first) - hop / 2.0) / 8000.0;
  sg.level.resize(sg.frames * spectrogram::kBins);

  fftw_buffers fft;
  if (!fft.plan) throw std::bad_alloc();
  double window[N];
  double window_sum = 0.0;
  for (std::size_t k = 0; k < N; ++k) {
    // The periodic Hann form (divided by N, not N - 1): its 256 weights sum to 128, which makes
    // full_scale 32768 * 128 / 2 = 2097152.
    window[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / N);
    window_sum += window[k];
  }
  // A full-scale sine of amplitude 32768 on a bin centre gives |X| = 32768 * sum(w) / 2.
  const double full_scale = 32768.0 * window_sum / 2.0;
  const auto n = static_cast<long long>(samples.size());
  for (std::size_t f = 0; f < sg.frames; ++f) {
    const long long centre = first + static_cast<long long>(f * hop);
    // A frame starts 128 samples before its centre, so the first frames of a recording reach
    // negative indexes; those read as 0.0 below.
    const long long begin = centre - static_cast<long long>(N / 2);
    for (std::size_t k = 0; k < N; ++k) {
      const long long i = begin + static_cast<long long>(k);
      fft.in[k] = (i >= 0 && i < n) ? window[k] * samples[static_cast<std::size_t>(i)] : 0.0;
    }
    fftw_execute(fft.plan);
    for (std::size_t b = 0; b < spectrogram::kBins; ++b) {
      const double mag = std::hypot(fft.out[b][0], fft.out[b][1]) / full_scale;
      // The floor of 1e-9 keeps log10 away from zero: digital silence reads -180 dB instead of
      // minus infinity.
      sg.level[f * spectrogram::kBins + b] = static_cast<float>(20.0 * std::log10(std::max(mag, 1e-9)));
    }
  }
  return sg;
}

}  // namespace tessic::report
