// Discrete Fourier transform of a real sequence of even length, the host's
// one FFT (KISS FFT underneath, single precision). The diagnostics use it
// only to find where a peak lies and the report to draw levels in dB, so
// float's 24-bit mantissa (rounding near -140 dB of full scale) is plenty;
// what must be exact is measured again in double precision afterwards.
//
// An object holds its twiddles and its scratch space: one object must not
// transform on two threads at once; objects of their own on each thread need
// no lock (making one touches nothing shared).
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

struct kiss_fftr_state;

namespace tessic::diagnostics {

class real_fft {
 public:
  // n: even and at least 2; throws std::invalid_argument otherwise and
  // std::bad_alloc when the tables cannot be allocated.
  explicit real_fft(std::size_t n);
  ~real_fft();
  real_fft(const real_fft&) = delete;
  real_fft& operator=(const real_fft&) = delete;

  std::size_t size() const { return n_; }
  std::size_t bins() const { return n_ / 2 + 1; }

  // out[k] = sum over i of in[i] e^(-2 pi j i k / n), for k = 0 .. n/2.
  // in holds size() samples (fewer: the rest are zeros), out bins() values;
  // throws std::invalid_argument for spans of other sizes.
  void transform(std::span<const double> in, std::span<std::complex<double>> out);

 private:
  std::size_t n_;
  kiss_fftr_state* cfg_ = nullptr;
  std::vector<float> in_;
  std::vector<float> out_;  // bins() pairs (re, im), KISS FFT's complex layout
};

}  // namespace tessic::diagnostics
