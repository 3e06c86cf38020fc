/*
 * Filters, scales, multiplies, reverses and normalises blocks of Q15 samples, and runs eight
 * two-pole resonators side by side. The scalar namespace sets the arithmetic, including its 16-bit
 * wrap and floor rounding, and the vector kernels reproduce that lane by lane. In an SSE2 build
 * the public q15_ functions use vector code, and three of them (filter, normalisation, resonators)
 * first ask once whether the CPU has AVX2; without SSE2 they forward to the scalar loops. Block
 * kernels work in whole vectors and pass the remainder to a narrower kernel, with pointers
 * advanced and any running sum handed on. Apart from the resonator state and those cached CPU
 * checks, nothing is kept between calls.
 */
#include "src/dsp/q15_kernels.h"

#include "src/dsp/q15.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if TESSIC_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace tessic {

// ------------------------------------------------------------------ portable

namespace q15_scalar {

// Coefficient 0 meets the newest sample, x[j + taps - 1], and the last coefficient meets x[j]. The
// caller must therefore supply n + taps - 1 readable samples, history first: 31 taps and 100
// outputs read x[0] to x[129].
void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  for (std::size_t j = 0; j < n; ++j) {
    int16_t acc = 0;
    // Both the product and the running sum wrap at 16 bits. Addition modulo 65536 gives the same
    // result in any order, which is what lets the vector kernels regroup the taps; a saturating
    // sum would break that.
    for (std::size_t k = 0; k < taps; ++k) acc = cut16(acc + cut16(q15_mul(coefs[k], x[j + taps - 1 - k])));
    y[j] = acc;
  }
}

// state[k][0] is the older output and state[k][1] the newer. The recurrence is t = x - s2 + 2 * c
// * s1, computed at half size and then doubled, so that a factor 2c beyond the Q15 range is still
// reached with a 16-bit c.
void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 8; ++k) {
      const int16_t s2 = state[k][0];
      const int16_t s1 = state[k][1];
      // Halving drops the lowest bit of the difference, so outputs are even: from zero state, x =
      // 5 gives 5 >> 1 = 2 and then 4. The vector versions must keep this order of shifts to
      // agree.
      int16_t t = cut16(cut16(x[i] - s2) >> 1);
      t = cut16(cut16(t + cut16(q15_mul(coefs[k], s1))) << 1);
      state[k][0] = s1;
      state[k][1] = t;
    }
  }
}

// The sum is unsigned and wraps at 2^32, which takes at least 131072 samples, all of them at
// -32768.
uint32_t magnitude_sum(const int16_t* x, std::size_t n) noexcept {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(q15_abs(x[i]));
  return sum;
}

void scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) y[i] = cut16(q15_mul(scale, x[i]));
}

void mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) y[i] = cut16(q15_mul(a[i], b[i]));
}

// src and dst must not overlap: writing the front of dst in place would destroy samples still to
// be read from the back.
void reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept {
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
}

// The magnitude is taken from the wrapped difference, not the true one: x = -32768 with offset 1
// gives d = 32767 and mag = 32767, not 32769.
void offset_magnitudes(const int16_t* x, int16_t offset, int16_t* d, int32_t* mag, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = cut16(static_cast<int32_t>(x[i]) - offset);
    mag[i] = q15_abs(d[i]);
  }
}

namespace {
// Applies a gain of 2048 / level, limited to full scale: (m / 16) * 32768 / level is m * 2048 /
// level. For x = 1000 and level = 100, a = 62 and q = 62 * 32768 / 100 = 20316; x = -1000 gives
// -20316.
inline int16_t normalised(int16_t x, int32_t level) noexcept {
  // Keeps the division below from dividing by zero when the window is silent.
  if (level == 0) level = 1;
  // The gain would be 1 at 2048 and less above it, so louder signals are passed through and never
  // attenuated.
  if (level >= 2048) return x;
  const int32_t m = x > 0 ? x : cut16(-static_cast<int32_t>(x));  // -32768 stays -32768
  const int32_t a = m >> 4;                                         // q15_mul(2048, m)
  // Stays 0 when a is zero or negative. Magnitudes below 16 give a = 0, and -32768 gives a =
  // -2048.
  int32_t q = 0;
  if (a >= level)
    q = 32767;
  else if (a > 0)
    q = (a << 15) / level;
  // The sign is put back after dividing the magnitude, so positive and negative samples both round
  // toward zero.
  return x > 0 ? static_cast<int16_t>(q) : cut16(-q);
}
}  // namespace

// raw holds 32 samples of history followed by the n samples to normalise, so n + 32 are read. On
// entry sum must be the magnitude sum of raw[0] to raw[31]; a wrong value is never corrected,
// since the loop only adds differences to it.
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept {
  for (std::size_t j = 0; j < n; ++j) {
    // Slides the window by one: it now covers raw[j + 1] to raw[j + 32], so the sample being
    // normalised counts toward its own level.
    sum += q15_abs(raw[32 + j]) - q15_abs(raw[j]);
    // The shift by 5 divides by the window length of 32, giving the mean magnitude.
    out[j] = normalised(raw[32 + j], sum >> 5);
  }
}

}  // namespace q15_scalar

#if defined(__SSE2__)

// ---------------------------------------------------------------------- SSE2

namespace {

// Low 16 bits of (a * b) >> 15 in each lane.
inline __m128i q15_mul_lo(__m128i a, __m128i b) noexcept {
  // The wanted bits are 30 to 15 of the 32-bit product. The high half shifted left by one supplies
  // bits 30 to 16, and the top bit of the low half supplies bit 15. For -32768 * -32768 = 2^30 the
  // high half is 0x4000, which becomes 0x8000, the same wrap as cut16.
  return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 1), _mm_srli_epi16(_mm_mullo_epi16(a, b), 15));
}

// Bounds the coefficient arrays below and must not exceed the 32 bits of fir_split::wide. Longer
// filters take the scalar path.
constexpr std::size_t kMaxVectorTaps = 32;

// A coefficient c in [-16384, 16383] takes one product: (c * x) >> 15 equals
// (2c * x) >> 16, the high half mulhi(x, 2c), and |c * x| <= 2^29 keeps the
// result within 16 bits, so it is already the cut product. Other
// coefficients take the two-product form. doubled[k] holds 2c for the first
// kind and 0 (which adds nothing) for the second; bit k of wide marks the
// second.
struct fir_split {
  alignas(16) int16_t doubled[kMaxVectorTaps];
  uint32_t wide = 0;

  // Eight coefficients a vector, from a zero-padded copy (taps <= 32).
  fir_split(const int16_t* coefs, std::size_t taps) noexcept {
    // The zero padding counts as one-product coefficients with doubled value 0, so no bit of wide
    // is set at or beyond taps and the filters never index coefs past its end.
    alignas(16) int16_t padded[kMaxVectorTaps] = {};
    std::memcpy(padded, coefs, taps * sizeof(int16_t));
    // The comparisons are strict, so both limits lie one outside the range. Doubling maps -16384
    // to -32768 and 16383 to 32766, which fit in 16 bits; 16384 would become 32768 and wrap.
    const __m128i lo = _mm_set1_epi16(-16385), hi = _mm_set1_epi16(16384);
    for (std::size_t k = 0; k < kMaxVectorTaps; k += 8) {
      const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(padded + k));
      const __m128i one_product = _mm_and_si128(_mm_cmpgt_epi16(c, lo), _mm_cmpgt_epi16(hi, c));
      // The doubling wraps for coefficients outside the range, but the mask replaces those lanes
      // with 0.
      _mm_store_si128(reinterpret_cast<__m128i*>(doubled + k), _mm_and_si128(one_product, _mm_add_epi16(c, c)));
      // One bit per coefficient: the byte mask of the packed comparison.
      const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(one_product, one_product)) & 0xff);
      // Inverting the mask leaves the coefficients that failed the range test. If coefs[9] is
      // 20000, the turn with k = 8 yields 0x02, shifted to 0x200, which is bit 9.
      wide |= (~bits & 0xffu) << k;
    }
  }
};

}  // namespace

// The low 16 bits of each product, (mulhi << 1) | (mullo >> 15), have
// disjoint bit fields, so the OR is an ADD: the sum over the taps is
// 2 * sum(mulhi) + sum(mullo >> 15), both sums kept with wrap-around.
namespace q15_sse2 {

namespace {

// Fixed length, taps unrolled: a coefficient is broadcast once per sixteen
// outputs and the samples are read straight from memory. One-product taps
// are summed in s, the rest (few: the largest coefficients) as above.
template <std::size_t Taps>
void fir_fixed(const int16_t* coefs, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  // The split depends only on the coefficients, so it is made once per call and serves every block
  // of outputs.
  const fir_split split(coefs, Taps);
  std::size_t j = 0;
  // The furthest read is x[j + Taps + 14], which with j + 16 <= n stays within the n + Taps - 1
  // samples that the scalar filter reads.
  for (; j + 16 <= n; j += 16) {
    __m128i s0 = _mm_setzero_si128(), s1 = s0;
#pragma GCC unroll 32
    // Wide taps are not skipped here: their doubled value is 0, so they add nothing and the
    // unrolled loop needs no branch.
    for (std::size_t k = 0; k < Taps; ++k) {
      const __m128i c = _mm_set1_epi16(split.doubled[k]);
      const int16_t* p = x + j + (Taps - 1 - k);
      // With c = 1000 and a sample of 3000, the high half of 2000 * 3000 is 91, equal to (1000 *
      // 3000) >> 15.
      s0 = _mm_add_epi16(s0, _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), c));
      s1 = _mm_add_epi16(s1, _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), c));
    }
    __m128i h0 = _mm_setzero_si128(), l0 = h0, h1 = h0, l1 = h0;
    // Visits the set bits from the lowest up; wide & (wide - 1) clears the one just handled. A
    // mask of 0b10100 gives k = 2, then k = 4, and an empty mask skips the loop.
    for (uint32_t wide = split.wide; wide != 0; wide &= wide - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(wide));
      // Taken from coefs, because doubled holds 0 for these taps.
      const __m128i c = _mm_set1_epi16(coefs[k]);
      const int16_t* p = x + j + (Taps - 1 - k);
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      h0 = _mm_add_epi16(h0, _mm_mulhi_epi16(v0, c));
      l0 = _mm_add_epi16(l0, _mm_srli_epi16(_mm_mullo_epi16(v0, c), 15));
      h1 = _mm_add_epi16(h1, _mm_mulhi_epi16(v1, c));
      l1 = _mm_add_epi16(l1, _mm_srli_epi16(_mm_mullo_epi16(v1, c), 15));
    }
    // Doubling the summed high halves once replaces a shift per tap. Lanes may wrap on the way,
    // but the total agrees modulo 65536 with the scalar accumulator.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + j), _mm_add_epi16(s0, _mm_add_epi16(_mm_slli_epi16(h0, 1), l0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + j + 8), _mm_add_epi16(s1, _mm_add_epi16(_mm_slli_epi16(h1, 1), l1)));
  }
  // Up to fifteen outputs remain. Each depends only on its own stretch of x, so advancing x and y
  // by j is all the hand-over needed.
  if (j < n) q15_scalar::fir_block(coefs, Taps, x + j, y + j, n - j);
}

}  // namespace

void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  // A tap count known at compile time lets the inner loop unroll completely; other lengths use the
  // general loop below.
  if (taps == 31) return fir_fixed<31>(coefs, x, y, n);
  if (taps == 15) return fir_fixed<15>(coefs, x, y, n);
  if (taps == 3) return fir_fixed<3>(coefs, x, y, n);
  if (taps > kMaxVectorTaps) return q15_scalar::fir_block(coefs, taps, x, y, n);
  __m128i c[kMaxVectorTaps];
  std::size_t off[kMaxVectorTaps];
  // Counts the nonzero coefficients, packed at the front of c and off. When it stays 0 the vector
  // loops store zeros, as the scalar filter would.
  std::size_t used = 0;
  for (std::size_t k = 0; k < taps; ++k) {
    if (coefs[k] == 0) continue;  // adds nothing
    c[used] = _mm_set1_epi16(coefs[k]);
    // Offset from x + j to the first sample this tap needs, stored because k is no longer known
    // once zero taps are dropped.
    off[used] = taps - 1 - k;
    ++used;
  }
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m128i h0 = _mm_setzero_si128(), l0 = h0, h1 = h0, l1 = h0;
    for (std::size_t u = 0; u < used; ++u) {
      const int16_t* p = x + j + off[u];
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      h0 = _mm_add_epi16(h0, _mm_mulhi_epi16(v0, c[u]));
      l0 = _mm_add_epi16(l0, _mm_srli_epi16(_mm_mullo_epi16(v0, c[u]), 15));
      h1 = _mm_add_epi16(h1, _mm_mulhi_epi16(v1, c[u]));
      l1 = _mm_add_epi16(l1, _mm_srli_epi16(_mm_mullo_epi16(v1, c[u]), 15));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + j), _mm_add_epi16(_mm_slli_epi16(h0, 1), l0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + j + 8), _mm_add_epi16(_mm_slli_epi16(h1, 1), l1));
  }
  // Runs at most once, since fewer than sixteen outputs are left.
  for (; j + 8 <= n; j += 8) {
    __m128i h = _mm_setzero_si128(), l = h;
    for (std::size_t u = 0; u < used; ++u) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + off[u]));
      h = _mm_add_epi16(h, _mm_mulhi_epi16(v, c[u]));
      l = _mm_add_epi16(l, _mm_srli_epi16(_mm_mullo_epi16(v, c[u]), 15));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + j), _mm_add_epi16(_mm_slli_epi16(h, 1), l));
  }
  if (j < n) q15_scalar::fir_block(coefs, taps, x + j, y + j, n - j);
}

}  // namespace q15_sse2

#if TESSIC_HAVE_AVX2_KERNELS
namespace q15_avx2 {

namespace {

// The target attribute permits AVX2 instructions in this function alone, so it may be reached only
// after available() has returned true. It follows the SSE2 kernel of the same name, with 32
// outputs a turn.
template <std::size_t Taps>
__attribute__((target("avx2"))) void fir_fixed(const int16_t* coefs, const int16_t* x, int16_t* y,
                                               std::size_t n) noexcept {
  // The split is shared with the SSE2 filter and built with 128-bit operations.
  const fir_split split(coefs, Taps);
  std::size_t j = 0;
  for (; j + 32 <= n; j += 32) {
    __m256i s0 = _mm256_setzero_si256(), s1 = s0;
#pragma GCC unroll 32
    for (std::size_t k = 0; k < Taps; ++k) {
      const __m256i c = _mm256_set1_epi16(split.doubled[k]);
      const int16_t* p = x + j + (Taps - 1 - k);
      s0 = _mm256_add_epi16(s0, _mm256_mulhi_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), c));
      s1 = _mm256_add_epi16(s1, _mm256_mulhi_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16)), c));
    }
    __m256i h0 = _mm256_setzero_si256(), l0 = h0, h1 = h0, l1 = h0;
    // These are the coefficients outside [-16384, 16383], which need both halves of the product.
    for (uint32_t wide = split.wide; wide != 0; wide &= wide - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(wide));
      const __m256i c = _mm256_set1_epi16(coefs[k]);
      const int16_t* p = x + j + (Taps - 1 - k);
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
      h0 = _mm256_add_epi16(h0, _mm256_mulhi_epi16(v0, c));
      l0 = _mm256_add_epi16(l0, _mm256_srli_epi16(_mm256_mullo_epi16(v0, c), 15));
      h1 = _mm256_add_epi16(h1, _mm256_mulhi_epi16(v1, c));
      l1 = _mm256_add_epi16(l1, _mm256_srli_epi16(_mm256_mullo_epi16(v1, c), 15));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j),
                        _mm256_add_epi16(s0, _mm256_add_epi16(_mm256_slli_epi16(h0, 1), l0)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j + 16),
                        _mm256_add_epi16(s1, _mm256_add_epi16(_mm256_slli_epi16(h1, 1), l1)));
  }
  // Up to 31 outputs remain. The SSE2 filter selects its own fixed-length form for the same taps,
  // does sixteen if it can, and leaves the rest to the scalar loop.
  if (j < n) q15_sse2::fir_block(coefs, Taps, x + j, y + j, n - j);
}

}  // namespace

// The same with sixteen lanes; chosen at run time where the CPU has AVX2.
__attribute__((target("avx2"))) void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y,
                                               std::size_t n) noexcept {
  if (taps == 31) return fir_fixed<31>(coefs, x, y, n);
  if (taps == 15) return fir_fixed<15>(coefs, x, y, n);
  if (taps == 3) return fir_fixed<3>(coefs, x, y, n);
  if (taps > kMaxVectorTaps) return q15_scalar::fir_block(coefs, taps, x, y, n);
  __m256i c[kMaxVectorTaps];
  std::size_t off[kMaxVectorTaps];
  std::size_t used = 0;
  for (std::size_t k = 0; k < taps; ++k) {
    // A zero tap would cost two multiplications per vector without changing the sum.
    if (coefs[k] == 0) continue;
    c[used] = _mm256_set1_epi16(coefs[k]);
    off[used] = taps - 1 - k;
    ++used;
  }
  std::size_t j = 0;
  for (; j + 32 <= n; j += 32) {
    __m256i h0 = _mm256_setzero_si256(), l0 = h0, h1 = h0, l1 = h0;
    for (std::size_t u = 0; u < used; ++u) {
      const int16_t* p = x + j + off[u];
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
      h0 = _mm256_add_epi16(h0, _mm256_mulhi_epi16(v0, c[u]));
      l0 = _mm256_add_epi16(l0, _mm256_srli_epi16(_mm256_mullo_epi16(v0, c[u]), 15));
      h1 = _mm256_add_epi16(h1, _mm256_mulhi_epi16(v1, c[u]));
      l1 = _mm256_add_epi16(l1, _mm256_srli_epi16(_mm256_mullo_epi16(v1, c[u]), 15));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j), _mm256_add_epi16(_mm256_slli_epi16(h0, 1), l0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j + 16), _mm256_add_epi16(_mm256_slli_epi16(h1, 1), l1));
  }
  // At most one turn, for a remainder of 16 to 31 outputs.
  for (; j + 16 <= n; j += 16) {
    __m256i h = _mm256_setzero_si256(), l = h;
    for (std::size_t u = 0; u < used; ++u) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j + off[u]));
      h = _mm256_add_epi16(h, _mm256_mulhi_epi16(v, c[u]));
      l = _mm256_add_epi16(l, _mm256_srli_epi16(_mm256_mullo_epi16(v, c[u]), 15));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j), _mm256_add_epi16(_mm256_slli_epi16(h, 1), l));
  }
  if (j < n) q15_sse2::fir_block(coefs, taps, x + j, y + j, n - j);
}

// Eight resonators in the 128-bit lanes, with VEX three-operand forms and a
// broadcast from memory; two samples per turn so that s1 and s2 swap roles
// instead of being copied.
__attribute__((target("avx2"))) void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x,
                                                 std::size_t n) noexcept {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs));
  // state interleaves older and newer values per resonator, so they are separated here into one
  // vector of each and interleaved again at the end.
  alignas(16) int16_t s2a[8], s1a[8];
  for (int k = 0; k < 8; ++k) {
    s2a[k] = state[k][0];
    s1a[k] = state[k][1];
  }
  __m128i s2 = _mm_load_si128(reinterpret_cast<const __m128i*>(s2a));
  __m128i s1 = _mm_load_si128(reinterpret_cast<const __m128i*>(s1a));
  // Each 16-bit operation wraps or shifts as its scalar counterpart does: difference, arithmetic
  // halving, product, sum, doubling. Saturating instructions would give other results once a
  // resonator overflows.
  auto step = [&](__m128i xv, __m128i older, __m128i newer) {
    const __m128i t = _mm_srai_epi16(_mm_sub_epi16(xv, older), 1);
    return _mm_slli_epi16(_mm_add_epi16(t, q15_mul_lo(c, newer)), 1);
  };
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    s2 = step(_mm_set1_epi16(x[i]), s2, s1);      // s2 now holds s[n]
    s1 = step(_mm_set1_epi16(x[i + 1]), s1, s2);  // s1 now holds s[n+1]
  }
  // An odd sample cannot finish a swap, so the values are really moved. On exit s2 must hold the
  // older output and s1 the newer, or the next call would start with its history reversed.
  if (i < n) {
    const __m128i t = step(_mm_set1_epi16(x[i]), s2, s1);
    s2 = s1;
    s1 = t;
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(s2a), s2);
  _mm_store_si128(reinterpret_cast<__m128i*>(s1a), s1);
  for (int k = 0; k < 8; ++k) {
    state[k][0] = s2a[k];
    state[k][1] = s1a[k];
  }
}

namespace {

// Inclusive prefix sum of eight 32-bit lanes: within each 128-bit half, then
// the low half's total added to the high half.
__attribute__((target("avx2"))) inline __m256i prefix_sum8(__m256i d) noexcept {
  // The byte shift moves each half up by one lane. Lanes a, b, c, d become a, a+b, b+c, c+d, and
  // the shift by two lanes below completes them to a, a+b, a+b+c, a+b+c+d.
  d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
  d = _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
  const __m256i low_total = _mm256_shuffle_epi32(d, _MM_SHUFFLE(3, 3, 3, 3));
  // Selector 0x08 clears the low half and copies the low half's total into the high half. Eight
  // ones thus give 1 to 4 in each half first, then 1 to 8 overall.
  return _mm256_add_epi32(d, _mm256_permute2x128_si256(low_total, low_total, 0x08));
}

// floor(a * 32768 / level) where 0 < a < level, 32767 where a >= level, 0
// where a <= 0; exact in double as in the SSE2 version.
__attribute__((target("avx2"))) inline __m256i level_quotient(__m256i a, __m256i l) noexcept {
  // Products of a and 32768 are far below 2^53, so the doubles hold them exactly. The level lanes
  // must already be at least 1.
  const __m256d scale = _mm256_set1_pd(32768.0);
  const __m256d qa = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(a)), scale),
                                   _mm256_cvtepi32_pd(_mm256_castsi256_si128(l)));
  const __m256d qb = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1)), scale),
                                   _mm256_cvtepi32_pd(_mm256_extracti128_si256(l, 1)));
  // Truncation equals floor for the positive quotients that are kept. Even the largest, 2047 *
  // 32768 / 1, fits a 32-bit lane, so the conversion does not overflow before the masks apply.
  const __m256i q = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_cvttpd_epi32(qa)), _mm256_cvttpd_epi32(qb), 1);
  const __m256i q2 = _mm256_blendv_epi8(_mm256_set1_epi32(32767), q, _mm256_cmpgt_epi32(l, a));
  // Applied last so that it overrides both the quotient and the 32767 limit.
  return _mm256_and_si256(q2, _mm256_cmpgt_epi32(a, _mm256_setzero_si256()));
}

// Packing works within 128-bit halves; the permute restores the lane order.
__attribute__((target("avx2"))) inline __m256i pack_in_order(__m256i u, __m256i v) noexcept {
  // The pack yields 64-bit groups u low, v low, u high, v high; exchanging the middle two gives
  // all of u followed by all of v. Comparison masks survive because -1 packs to -1.
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(u, v), _MM_SHUFFLE(3, 1, 2, 0));
}

}  // namespace

// The normalisation sixteen samples a turn: the same steps as the SSE2
// version, with four quotients per double division.
__attribute__((target("avx2"))) void normalise_block(const int16_t* raw, int32_t sum, int16_t* out,
                                                     std::size_t n) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  // The comparison is greater-than, so 2047 stands for levels of 2048 and up. last selects lane 7,
  // the latest running sum of a vector.
  const __m256i limit = _mm256_set1_epi32(2047), last = _mm256_set1_epi32(7);
  __m256i carry = _mm256_set1_epi32(sum);
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + 32 + j));
    const __m256i ov = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + j));
    // Magnitudes as unsigned 16-bit lanes (-32768 -> 32768), widened.
    const __m256i xm = _mm256_abs_epi16(xv), om = _mm256_abs_epi16(ov);
    // Zero extension is needed here: a sign-extending widening would turn the magnitude 32768 back
    // into -32768.
    const __m256i d0 = _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(xm)),
                                        _mm256_cvtepu16_epi32(_mm256_castsi256_si128(om)));
    const __m256i d1 = _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(xm, 1)),
                                        _mm256_cvtepu16_epi32(_mm256_extracti128_si256(om, 1)));
    const __m256i s0 = _mm256_add_epi32(prefix_sum8(d0), carry);
    // The second eight sums continue from the last of the first eight, so s0 must be complete
    // first.
    const __m256i s1 = _mm256_add_epi32(prefix_sum8(d1), _mm256_permutevar8x32_epi32(s0, last));
    carry = _mm256_permutevar8x32_epi32(s1, last);
    // level = max(1, sum >> 5).
    __m256i l0 = _mm256_srai_epi32(s0, 5), l1 = _mm256_srai_epi32(s1, 5);
    // The comparison gives -1 where the level is 0, and subtracting it raises just those lanes to
    // 1.
    l0 = _mm256_sub_epi32(l0, _mm256_cmpeq_epi32(l0, zero));
    l1 = _mm256_sub_epi32(l1, _mm256_cmpeq_epi32(l1, zero));
    // a = m >> 4 with m = x for x > 0, else -x wrapped (-32768 stays).
    const __m256i pos16 = _mm256_cmpgt_epi16(xv, zero);
    const __m256i m16 = _mm256_blendv_epi8(_mm256_sub_epi16(zero, xv), xv, pos16);
    const __m256i a16 = _mm256_srai_epi16(m16, 4);
    const __m256i a0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(a16));
    const __m256i a1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(a16, 1));
    __m256i q16 = pack_in_order(level_quotient(a0, l0), level_quotient(a1, l1));  // 0..32767, no saturation
    // Restores the sign for samples that are not positive; for x = 0 the quotient is 0 and
    // negation leaves it so.
    q16 = _mm256_blendv_epi8(_mm256_sub_epi16(zero, q16), q16, pos16);
    // Levels of 2048 and more pass x through.
    const __m256i pass = pack_in_order(_mm256_cmpgt_epi32(l0, limit), _mm256_cmpgt_epi32(l1, limit));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_blendv_epi8(q16, xv, pass));
  }
  // carry now holds the magnitude sum of raw[j] to raw[j + 31], exactly the starting sum the SSE2
  // version expects for raw + j.
  if (j < n) q15_sse2::normalise_block(raw + j, _mm256_cvtsi256_si32(carry), out + j, n - j);
}

bool available() noexcept { return __builtin_cpu_supports("avx2"); }

}  // namespace q15_avx2
#endif

void q15_fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept {
#if TESSIC_HAVE_AVX2_KERNELS
  // Initialised on the first call and reused afterwards, so the CPU is queried once here; C++
  // makes that initialisation thread-safe.
  static const bool avx2 = q15_avx2::available();
  if (avx2) return q15_avx2::fir_block(coefs, taps, x, y, n);
#endif
  q15_sse2::fir_block(coefs, taps, x, y, n);
}

namespace q15_sse2 {
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi32(2047);
  const __m128d scale = _mm_set1_pd(32768.0);
  __m128i carry = _mm_set1_epi32(sum);
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    // xv holds the samples entering the 32-sample window, which are also the ones to normalise,
    // and ov those leaving it.
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 32 + j));
    const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + j));
    // Magnitudes as unsigned 16-bit lanes (-32768 -> 32768), widened.
    const __m128i xs = _mm_srai_epi16(xv, 15);
    const __m128i os = _mm_srai_epi16(ov, 15);
    // xs is -1 in negative lanes and 0 elsewhere, so XOR and subtract negate only the negative
    // ones. This does the work of the absolute-value instruction that SSE2 lacks.
    const __m128i xm = _mm_sub_epi16(_mm_xor_si128(xv, xs), xs);
    const __m128i om = _mm_sub_epi16(_mm_xor_si128(ov, os), os);
    __m128i d0 = _mm_sub_epi32(_mm_unpacklo_epi16(xm, zero), _mm_unpacklo_epi16(om, zero));
    __m128i d1 = _mm_sub_epi32(_mm_unpackhi_epi16(xm, zero), _mm_unpackhi_epi16(om, zero));
    // Running sum: prefix sums within the lanes plus the sum so far.
    d0 = _mm_add_epi32(d0, _mm_slli_si128(d0, 4));
    d0 = _mm_add_epi32(d0, _mm_slli_si128(d0, 8));
    d1 = _mm_add_epi32(d1, _mm_slli_si128(d1, 4));
    d1 = _mm_add_epi32(d1, _mm_slli_si128(d1, 8));
    const __m128i s0 = _mm_add_epi32(d0, carry);
    // Lane 3 of s0 is the running sum after four samples, the base for the next four.
    const __m128i s1 = _mm_add_epi32(d1, _mm_shuffle_epi32(s0, _MM_SHUFFLE(3, 3, 3, 3)));
    carry = _mm_shuffle_epi32(s1, _MM_SHUFFLE(3, 3, 3, 3));
    // level = max(1, sum >> 5).
    __m128i l0 = _mm_srai_epi32(s0, 5);
    __m128i l1 = _mm_srai_epi32(s1, 5);
    l0 = _mm_sub_epi32(l0, _mm_cmpeq_epi32(l0, zero));
    l1 = _mm_sub_epi32(l1, _mm_cmpeq_epi32(l1, zero));
    // a = m >> 4 with m = x for x > 0, else -x wrapped (-32768 stays).
    const __m128i pos16 = _mm_cmpgt_epi16(xv, zero);
    const __m128i neg = _mm_sub_epi16(zero, xv);
    // Selects by mask with and, and-not and or, since SSE2 has no blend instruction.
    const __m128i m16 = _mm_or_si128(_mm_and_si128(pos16, xv), _mm_andnot_si128(pos16, neg));
    const __m128i a16 = _mm_srai_epi16(m16, 4);
    // Sign-extends to 32 bits: each word is doubled into both halves of a lane, and the arithmetic
    // shift by 16 keeps the upper copy with its sign.
    const __m128i a0 = _mm_srai_epi32(_mm_unpacklo_epi16(a16, a16), 16);
    const __m128i a1 = _mm_srai_epi32(_mm_unpackhi_epi16(a16, a16), 16);
    // floor(a * 32768 / level) in double: exact, since a quotient that is no
    // integer lies at least 1 / level below the next one.
    auto quotient = [&](__m128i a, __m128i l) {
      const __m128d qa = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(a), scale), _mm_cvtepi32_pd(l));
      // The conversion to double reads only the two low lanes, so the upper pair is moved down
      // first.
      const __m128d qb = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2))), scale),
                                    _mm_cvtepi32_pd(_mm_shuffle_epi32(l, _MM_SHUFFLE(1, 0, 3, 2))));
      const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(qa), _mm_cvttpd_epi32(qb));
      const __m128i sat = _mm_cmplt_epi32(a, l);  // a < level: the quotient, else 32767
      const __m128i q2 = _mm_or_si128(_mm_and_si128(sat, q), _mm_andnot_si128(sat, _mm_set1_epi32(32767)));
      return _mm_and_si128(q2, _mm_cmpgt_epi32(a, zero));  // a <= 0 gives 0
    };
    const __m128i q0 = quotient(a0, l0);
    const __m128i q1 = quotient(a1, l1);
    __m128i q16 = _mm_packs_epi32(q0, q1);  // 0..32767, no saturation happens
    q16 = _mm_or_si128(_mm_and_si128(pos16, q16), _mm_andnot_si128(pos16, _mm_sub_epi16(zero, q16)));
    // Levels of 2048 and more pass x through.
    const __m128i pass = _mm_packs_epi32(_mm_cmpgt_epi32(l0, limit), _mm_cmpgt_epi32(l1, limit));
    const __m128i r = _mm_or_si128(_mm_and_si128(pass, xv), _mm_andnot_si128(pass, q16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), r);
  }
  // Up to seven samples remain; carry passes on the window sum that belongs to raw + j.
  if (j < n) q15_scalar::normalise_block(raw + j, _mm_cvtsi128_si32(carry), out + j, n - j);
}
}  // namespace q15_sse2

void q15_normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept {
#if TESSIC_HAVE_AVX2_KERNELS
  static const bool avx2 = q15_avx2::available();
  if (avx2) return q15_avx2::normalise_block(raw, sum, out, n);
#endif
  q15_sse2::normalise_block(raw, sum, out, n);
}

namespace q15_sse2 {
void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs));
  alignas(16) int16_t s2a[8], s1a[8];
  for (int k = 0; k < 8; ++k) {
    s2a[k] = state[k][0];
    s1a[k] = state[k][1];
  }
  __m128i s2 = _mm_load_si128(reinterpret_cast<const __m128i*>(s2a));
  __m128i s1 = _mm_load_si128(reinterpret_cast<const __m128i*>(s1a));
  // One step; the caller swaps the roles of s2 and s1 instead of copying.
  const auto step = [&](__m128i xv, __m128i older, __m128i newer) {
    const __m128i t = _mm_srai_epi16(_mm_sub_epi16(xv, older), 1);
    return _mm_slli_epi16(_mm_add_epi16(t, q15_mul_lo(c, newer)), 1);
  };
  std::size_t i = 0;
  // Eight samples a load, each broadcast by one shuffle of the doubled words.
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    // Pairing each word with itself makes every 32-bit lane hold one sample twice, so a single
    // 32-bit shuffle fills all eight lanes with it.
    const __m128i lo = _mm_unpacklo_epi16(v, v), hi = _mm_unpackhi_epi16(v, v);
    // The eight steps must run in sample order, as each needs the output of the one before. Their
    // even number brings s2 and s1 back to older and newer at the end of the turn.
    s2 = step(_mm_shuffle_epi32(lo, _MM_SHUFFLE(0, 0, 0, 0)), s2, s1);
    s1 = step(_mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 1, 1, 1)), s1, s2);
    s2 = step(_mm_shuffle_epi32(lo, _MM_SHUFFLE(2, 2, 2, 2)), s2, s1);
    s1 = step(_mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 3, 3, 3)), s1, s2);
    s2 = step(_mm_shuffle_epi32(hi, _MM_SHUFFLE(0, 0, 0, 0)), s2, s1);
    s1 = step(_mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 1, 1, 1)), s1, s2);
    s2 = step(_mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 2, 2, 2)), s2, s1);
    s1 = step(_mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 3, 3, 3)), s1, s2);
  }
  // Up to seven samples remain, possibly an odd number, so each step moves the values and does not
  // swap roles.
  for (; i < n; ++i) {
    const __m128i t = step(_mm_set1_epi16(x[i]), s2, s1);
    s2 = s1;
    s1 = t;
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(s2a), s2);
  _mm_store_si128(reinterpret_cast<__m128i*>(s1a), s1);
  for (int k = 0; k < 8; ++k) {
    state[k][0] = s2a[k];
    state[k][1] = s1a[k];
  }
}
}  // namespace q15_sse2

void q15_resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept {
#if TESSIC_HAVE_AVX2_KERNELS
  static const bool avx2 = q15_avx2::available();
  if (avx2) return q15_avx2::resonators8(state, coefs, x, n);
#endif
  q15_sse2::resonators8(state, coefs, x, n);
}

uint32_t q15_magnitude_sum(const int16_t* x, std::size_t n) noexcept {
  // |x| as an unsigned 16-bit lane (-32768 -> 0x8000 = 32768), widened to
  // 32 bits before adding.
  __m128i acc = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i s = _mm_srai_epi16(v, 15);
    const __m128i m = _mm_sub_epi16(_mm_xor_si128(v, s), s);
    // Each 32-bit lane wraps modulo 2^32, so the folded total agrees with the scalar sum even
    // after overflow.
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(m, zero), _mm_unpackhi_epi16(m, zero)));
  }
  // Adds the upper two lanes to the lower two; the next line adds the neighbouring lane, leaving
  // the full total in lane 0.
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) + q15_scalar::magnitude_sum(x + i, n - i);
}

void q15_scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  const __m128i s = _mm_set1_epi16(scale);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), q15_mul_lo(s, v));
  }
  // Finishes up to seven samples; with none left the scalar loop does nothing.
  q15_scalar::scale_block(scale, x + i, y + i, n - i);
}

void q15_mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), q15_mul_lo(u, v));
  }
  q15_scalar::mul_block(a + i, b + i, y + i, n - i);
}

void q15_reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept {
  // The overlapping store at the end needs at least eight elements to work on.
  if (n < 8) return q15_scalar::reverse_copy(src, n, dst);
  const auto reversed = [](__m128i v) {
    // Exchanges the 64-bit halves; reversing the four words inside each half then reverses all
    // eight.
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 8 - i))));
  // For n = 10 the loop writes dst[0] to dst[7] from src[2] to src[9]. This store writes dst[2] to
  // dst[9] from src[0] to src[7], repeating the same values in dst[2] to dst[7]. src must still be
  // intact, so the buffers may not overlap.
  if (i < n)  // the last eight, overlapping the ones written
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 8), reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))));
}

void q15_offset_magnitudes(const int16_t* x, int16_t offset, int16_t* d, int32_t* mag, std::size_t n) noexcept {
  // The wrapping 16-bit difference, then |d| as an unsigned 16-bit lane
  // (-32768 -> 0x8000 = 32768) widened with zeros.
  const __m128i o = _mm_set1_epi16(offset), zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), o);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
    // The larger of v and -v is the magnitude. For -32768 both are 0x8000, which the zero
    // extension below reads as 32768.
    const __m128i m = _mm_max_epi16(v, _mm_sub_epi16(zero, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mag + i), _mm_unpacklo_epi16(m, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mag + i + 4), _mm_unpackhi_epi16(m, zero));
  }
  q15_scalar::offset_magnitudes(x + i, offset, d + i, mag + i, n - i);
}

#else

// Without SSE2 the public functions are plain forwards to the scalar kernels, with no CPU check.
void q15_fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  q15_scalar::fir_block(coefs, taps, x, y, n);
}
void q15_resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept {
  q15_scalar::resonators8(state, coefs, x, n);
}
uint32_t q15_magnitude_sum(const int16_t* x, std::size_t n) noexcept { return q15_scalar::magnitude_sum(x, n); }
void q15_scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  q15_scalar::scale_block(scale, x, y, n);
}
void q15_normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept {
  q15_scalar::normalise_block(raw, sum, out, n);
}
void q15_mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept {
  q15_scalar::mul_block(a, b, y, n);
}
void q15_offset_magnitudes(const int16_t* x, int16_t offset, int16_t* d, int32_t* mag, std::size_t n) noexcept {
  q15_scalar::offset_magnitudes(x, offset, d, mag, n);
}
void q15_reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept { q15_scalar::reverse_copy(src, n, dst); }

#endif

}  // namespace tessic
