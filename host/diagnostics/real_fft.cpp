/*
 * Runs a KISS FFT real transform for callers that work in double: the constructor allocates the
 * plan and float buffers for one length, and each transform narrows, runs and widens through them.
 */
#include "host/diagnostics/real_fft.h"

#include <kiss_fftr.h>

#include <new>
#include <stdexcept>

namespace tessic::diagnostics {

// transform passes out_ as an array of these, so each must be exactly two floats.
static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float), "KISS FFT built for another scalar than float");

real_fft::real_fft(std::size_t n) : n_(n) {
  if (n < 2 || n % 2 != 0 || n > (1u << 24)) throw std::invalid_argument("real_fft: the length must be even");
  cfg_ = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
  if (!cfg_) throw std::bad_alloc();
  in_.resize(n);
  out_.resize(2 * bins());
}

real_fft::~real_fft() { kiss_fftr_free(cfg_); }

void real_fft::transform(std::span<const double> in, std::span<std::complex<double>> out) {
  if (in.size() > n_ || out.size() != bins()) throw std::invalid_argument("real_fft: spans of the wrong size");
  // Every element is rewritten, so a shorter input leaves no samples of the previous call: 160
  // into 256 zeroes the last 96.
  for (std::size_t i = 0; i < n_; ++i) in_[i] = i < in.size() ? static_cast<float>(in[i]) : 0.0f;
  kiss_fftr(cfg_, in_.data(), reinterpret_cast<kiss_fft_cpx*>(out_.data()));
  for (std::size_t k = 0; k < bins(); ++k) out[k] = {out_[2 * k], out_[2 * k + 1]};
}

}  // namespace tessic::diagnostics
