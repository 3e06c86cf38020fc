// Block kernels of the Q15 stages: the same arithmetic as the per-sample
// code (every product cut to its low 16 bits, 16-bit accumulators that wrap),
// computed for a run of samples at once. With SSE2 (always present on x86-64
// and required by the 32-bit x86 build) eight samples or eight resonators go
// through one vector, and where the CPU has AVX2 (checked once, at the first
// call) the FIR takes sixteen; elsewhere a plain loop computes the same bits.
//
// Why 16-bit lanes are exact: the low 16 bits of (a * b) >> 15 are bits 15..30
// of the 32-bit product, i.e. (mulhi << 1) | (mullo >> 15) with a logical
// shift; and wrapping 16-bit adds give the low 16 bits of any sum, in any order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessic {

// FIR over a run: y[j] = sum over k of cut16(q15_mul(coefs[k], x[j + taps - 1 - k])),
// summed with wrap-around, for j = 0..n-1. x holds taps - 1 older samples
// ahead of the run; coefs[0] applies to the newest. Zero taps are skipped
// (they add nothing).
void q15_fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept;

// The eight DTMF resonators over a block: per sample x and tone k,
//   t = cut16(cut16(cut16(x - s2) >> 1) + cut16(q15_mul(c[k], s1))) << 1 (cut),
//   s2 = s1, s1 = t.
// state[k][0] is s2, state[k][1] is s1.
void q15_resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept;

// The caller-ID level normalisation over a run. raw holds the 32 samples of
// the magnitude ring, oldest first, then the run's n samples; sum is the
// ring's magnitude sum. For each run sample x (raw[32 + j]) the ring drops
// raw[j] and takes x, level = max(1, sum >> 5), and
//   out[j] = x                              if level >= 2048,
//          = +-q15_div(|x| >> 4, level)     otherwise (sign of x; -32768 -> 0),
// computed as floor(a * 32768 / level) for 0 < a < level, 32767 for
// a >= level and 0 for a <= 0, which is what q15_div's fifteen steps give.
void q15_normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept;

// Sum of |x[i]| (-32768 counts 32768) over n samples.
uint32_t q15_magnitude_sum(const int16_t* x, std::size_t n) noexcept;

// y[i] = cut16(q15_mul(scale, x[i])); y may equal x.
void q15_scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept;

// y[i] = cut16(q15_mul(a[i], b[i])).
void q15_mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept;

// d[i] = cut16(x[i] - offset) and mag[i] = q15_abs(d[i]) (0..32768).
void q15_offset_magnitudes(const int16_t* x, int16_t offset, int16_t* d, int32_t* mag, std::size_t n) noexcept;

// dst[i] = src[n - 1 - i] (the delay lines keep the newest first, the run
// buffers the oldest); src and dst do not overlap.
void q15_reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept;

// AVX2 kernels, picked at run time (GCC and Clang on x86).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define TESSIC_HAVE_AVX2_KERNELS 1
#else
#define TESSIC_HAVE_AVX2_KERNELS 0
#endif

// The portable versions, which the functions above fall back to without
// SSE2; public so that tests compare both on every build.
namespace q15_scalar {
void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept;
uint32_t magnitude_sum(const int16_t* x, std::size_t n) noexcept;
void scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept;
void offset_magnitudes(const int16_t* x, int16_t offset, int16_t* d, int32_t* mag, std::size_t n) noexcept;
void reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept;
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept;
}  // namespace q15_scalar

#if defined(__SSE2__)
namespace q15_sse2 {
void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept;
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept;
}  // namespace q15_sse2
#endif
#if TESSIC_HAVE_AVX2_KERNELS
namespace q15_avx2 {
bool available() noexcept;
void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept;
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept;
}  // namespace q15_avx2
#endif

}  // namespace tessic
