// The AVX2 set: the FIR, the level normalisation and the element-wise
// kernels sixteen lanes wide, the resonators with VEX three-operand forms,
// and the AGC's block loop with its per-sample terms four doubles wide. CMake compiles this file alone with
// -mavx2; the table offers it only where the CPU has AVX2. Everything here
// has internal linkage or is a set function, so no AVX2 build of a shared
// inline function can stand in for the baseline one elsewhere; the tails go
// to the SSE2 set.
#include "src/dsp/kernels/agc_block.h"
#include "src/dsp/kernels/agc_lanes.h"
#include "src/dsp/kernels/resonator_lanes.h"
#include "src/dsp/kernels/kernel_sets.h"
#include "src/dsp/kernels/stage_block_loop.h"
#include "src/dsp/kernels/x86_helpers.h"

#include <immintrin.h>

#include <bit>
#include <cstring>

namespace tessic {
namespace kernels_avx2 {

namespace {

inline __m256i load_words(const int16_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// B (1..4) consecutive blocks of 16 outputs of a fixed-length FIR, each
// tap's coefficient broadcast once for all of them (the B sums are
// independent chains). The sums are named variables, not an array, so that
// they live in registers. The two-product taps add 2 * mulhi + (mullo >> 15)
// into the same sums (wrapping adds in any order).
template <std::size_t Taps, std::size_t B>
__attribute__((always_inline)) inline void fir_fixed_blocks(const fir_split& split, const int16_t* coefs,
                                                            const int16_t* x, int16_t* y) noexcept {
  static_assert(B >= 1 && B <= 4);
  // The coefficients are broadcast from memory where they are used: the
  // empty asm hides that they are the same for every call, so that GCC
  // does not broadcast all of them ahead of the caller's loop and keep the
  // vectors on the stack.
  const int16_t* doubled = split.doubled;
  asm("" : "+r"(doubled));
  const __m256i zero = _mm256_setzero_si256();
  __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
  const auto each = [&](auto&& f) __attribute__((always_inline)) {
    f(s0, 0);
    if constexpr (B > 1) f(s1, 16);
    if constexpr (B > 2) f(s2, 32);
    if constexpr (B > 3) f(s3, 48);
  };
#pragma GCC unroll 32
  for (std::size_t t = 0; t < Taps; ++t) {
    const __m256i c = _mm256_set1_epi16(doubled[t]);
    const int16_t* p = x + (Taps - 1 - t);
    // The empty asm keeps each sum a running sum in a register: without
    // it GCC reassociates the adds into a tree over all the products and
    // spills most of them.
    each([&](__m256i& v, std::size_t b) __attribute__((always_inline)) {
      v = _mm256_add_epi16(v, _mm256_mulhi_epi16(load_words(p + b), c));
      asm("" : "+x"(v));
    });
  }
  for (uint32_t wide = split.wide; wide != 0; wide &= wide - 1) {
    const auto t = static_cast<std::size_t>(std::countr_zero(wide));
    const __m256i c = _mm256_set1_epi16(coefs[t]);
    const int16_t* p = x + (Taps - 1 - t);
    each([&](__m256i& v, std::size_t b) __attribute__((always_inline)) {
      const __m256i u = load_words(p + b);
      v = _mm256_add_epi16(v, _mm256_add_epi16(_mm256_slli_epi16(_mm256_mulhi_epi16(u, c), 1),
                                                _mm256_srli_epi16(_mm256_mullo_epi16(u, c), 15)));
    });
  }
  each([&](__m256i& v, std::size_t b) __attribute__((always_inline)) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + b), v);
  });
}

// Up to four blocks at a time (the caller-ID runs are 64, 96 or 160
// samples); a tail of less than sixteen goes to the SSE2 kernel.
template <std::size_t Taps>
void fir_fixed(const int16_t* coefs, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  const fir_split split(coefs, Taps);
  std::size_t j = 0;
  for (; j + 4 * 16 <= n; j += 4 * 16) fir_fixed_blocks<Taps, 4>(split, coefs, x + j, y + j);
  switch ((n - j) / 16) {
    case 3: fir_fixed_blocks<Taps, 3>(split, coefs, x + j, y + j); break;
    case 2: fir_fixed_blocks<Taps, 2>(split, coefs, x + j, y + j); break;
    case 1: fir_fixed_blocks<Taps, 1>(split, coefs, x + j, y + j); break;
    default: break;
  }
  j += (n - j) / 16 * 16;
  if (j < n) kernels_sse2::fir_block(coefs, Taps, x + j, y + j, n - j);
}

}  // namespace

// The same with sixteen lanes; chosen at run time where the CPU has AVX2.
void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  if (taps == 31) return fir_fixed<31>(coefs, x, y, n);
  if (taps == 15) return fir_fixed<15>(coefs, x, y, n);
  if (taps == 3) return fir_fixed<3>(coefs, x, y, n);
  if (taps > kMaxVectorTaps) return kernels_reference::fir_block(coefs, taps, x, y, n);
  __m256i c[kMaxVectorTaps];
  std::size_t off[kMaxVectorTaps];
  std::size_t used = 0;
  for (std::size_t k = 0; k < taps; ++k) {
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
  for (; j + 16 <= n; j += 16) {
    __m256i h = _mm256_setzero_si256(), l = h;
    for (std::size_t u = 0; u < used; ++u) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j + off[u]));
      h = _mm256_add_epi16(h, _mm256_mulhi_epi16(v, c[u]));
      l = _mm256_add_epi16(l, _mm256_srli_epi16(_mm256_mullo_epi16(v, c[u]), 15));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j), _mm256_add_epi16(_mm256_slli_epi16(h, 1), l));
  }
  if (j < n) kernels_sse2::fir_block(coefs, taps, x + j, y + j, n - j);
}

// Eight resonators in the 128-bit lanes, with VEX three-operand forms and a
// broadcast from memory; two samples per turn so that s1 and s2 swap roles
// instead of being copied.
void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs));
  alignas(16) int16_t s2a[8], s1a[8];
  for (int k = 0; k < 8; ++k) {
    s2a[k] = state[k][0];
    s1a[k] = state[k][1];
  }
  __m128i s2 = _mm_load_si128(reinterpret_cast<const __m128i*>(s2a));
  __m128i s1 = _mm_load_si128(reinterpret_cast<const __m128i*>(s1a));
  // t = 2 * (((x - s2) >> 1) + p), p = (mulhi << 1) | (mullo >> 15), is,
  // with wrap-around, ((x - s2) & ~1) + 4 * mulhi + 2 * (mullo >> 15): the
  // same bits, with two operations fewer after the products on the chain
  // from s1 to t.
  const __m128i even = _mm_set1_epi16(-2);
  auto step = [&](__m128i xv, __m128i older, __m128i newer) {
    const __m128i a = _mm_and_si128(_mm_sub_epi16(xv, older), even);
    const __m128i w = _mm_srli_epi16(_mm_mullo_epi16(c, newer), 15);
    return _mm_add_epi16(_mm_add_epi16(a, _mm_slli_epi16(_mm_mulhi_epi16(c, newer), 2)), _mm_add_epi16(w, w));
  };
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    s2 = step(_mm_set1_epi16(x[i]), s2, s1);      // s2 now holds s[n]
    s1 = step(_mm_set1_epi16(x[i + 1]), s1, s2);  // s1 now holds s[n+1]
  }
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
inline __m256i prefix_sum8(__m256i d) noexcept {
  d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
  d = _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
  const __m256i low_total = _mm256_shuffle_epi32(d, _MM_SHUFFLE(3, 3, 3, 3));
  return _mm256_add_epi32(d, _mm256_permute2x128_si256(low_total, low_total, 0x08));
}

// floor(a * 32768 / level) where 0 < a < level, 32767 where a >= level, 0
// where a <= 0, eight quotients per (float) division. For
// 0 < a < level < 2048, N = a * 2^15 (at most 11 significant bits) and level
// are exact floats, and q = trunc(RN(N / level)) is k or k + 1,
// k = floor(N / level): rounding is monotone and k, k + 1 < 2^24 are floats,
// so k <= N / level < k + 1 gives k <= RN(N / level) <= k + 1. The one
// product q * level (below 2^26) tells which: q is k + 1 exactly where
// q * level > N.
inline __m256i level_quotient(__m256i a, __m256i l) noexcept {
  const __m256i n = _mm256_slli_epi32(a, 15);
  __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(l)));
  q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_mullo_epi32(q, l), n));  // -1 where q is k + 1
  const __m256i q2 = _mm256_blendv_epi8(_mm256_set1_epi32(32767), q, _mm256_cmpgt_epi32(l, a));
  return _mm256_and_si256(q2, _mm256_cmpgt_epi32(a, _mm256_setzero_si256()));
}

// Packing works within 128-bit halves; the permute restores the lane order.
inline __m256i pack_in_order(__m256i u, __m256i v) noexcept {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(u, v), _MM_SHUFFLE(3, 1, 2, 0));
}

}  // namespace

// The normalisation sixteen samples a turn: the same steps as the SSE2
// version, with eight quotients per float division.
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i limit = _mm256_set1_epi32(2047), last = _mm256_set1_epi32(7);
  __m256i carry = _mm256_set1_epi32(sum);
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + 32 + j));
    const __m256i ov = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + j));
    // Magnitudes as unsigned 16-bit lanes (-32768 -> 32768), widened.
    const __m256i xm = _mm256_abs_epi16(xv), om = _mm256_abs_epi16(ov);
    const __m256i d0 = _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(xm)),
                                        _mm256_cvtepu16_epi32(_mm256_castsi256_si128(om)));
    const __m256i d1 = _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(xm, 1)),
                                        _mm256_cvtepu16_epi32(_mm256_extracti128_si256(om, 1)));
    const __m256i s0 = _mm256_add_epi32(prefix_sum8(d0), carry);
    const __m256i s1 = _mm256_add_epi32(prefix_sum8(d1), _mm256_permutevar8x32_epi32(s0, last));
    carry = _mm256_permutevar8x32_epi32(s1, last);
    // level = max(1, sum >> 5).
    __m256i l0 = _mm256_srai_epi32(s0, 5), l1 = _mm256_srai_epi32(s1, 5);
    l0 = _mm256_sub_epi32(l0, _mm256_cmpeq_epi32(l0, zero));
    l1 = _mm256_sub_epi32(l1, _mm256_cmpeq_epi32(l1, zero));
    // a = m >> 4 with m = x for x > 0, else -x wrapped (-32768 stays).
    const __m256i pos16 = _mm256_cmpgt_epi16(xv, zero);
    const __m256i m16 = _mm256_blendv_epi8(_mm256_sub_epi16(zero, xv), xv, pos16);
    const __m256i a16 = _mm256_srai_epi16(m16, 4);
    const __m256i a0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(a16));
    const __m256i a1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(a16, 1));
    __m256i q16 = pack_in_order(level_quotient(a0, l0), level_quotient(a1, l1));  // 0..32767, no saturation
    q16 = _mm256_blendv_epi8(_mm256_sub_epi16(zero, q16), q16, pos16);
    // Levels of 2048 and more pass x through.
    const __m256i pass = pack_in_order(_mm256_cmpgt_epi32(l0, limit), _mm256_cmpgt_epi32(l1, limit));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_blendv_epi8(q16, xv, pass));
  }
  if (j < n) kernels_sse2::normalise_block(raw + j, _mm256_cvtsi256_si32(carry), out + j, n - j);
}

namespace {

// Low 16 bits of (a * b) >> 15 in each lane.
inline __m256i q15_mul_lo256(__m256i a, __m256i b) noexcept {
  return _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(a, b), 1), _mm256_srli_epi16(_mm256_mullo_epi16(a, b), 15));
}

inline __m256i load16(const int16_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store16(int16_t* p, __m256i v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

}  // namespace

// The element-wise kernels sixteen lanes a vector, the SSE2 ones for the
// tails: the same lane operations.
uint32_t magnitude_sum(const int16_t* x, std::size_t n) noexcept {
  // |x| as an unsigned 16-bit lane (-32768 -> 0x8000 = 32768), widened to
  // 32 bits by in-lane unpacks (the order of the terms does not matter).
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc = zero;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i m = _mm256_abs_epi16(load16(x + i));
    acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_unpacklo_epi16(m, zero), _mm256_unpackhi_epi16(m, zero)));
  }
  __m128i a = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  a = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2)));
  a = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));
  const auto sum = static_cast<uint32_t>(_mm_cvtsi128_si32(a));
  return i < n ? sum + kernels_sse2::magnitude_sum(x + i, n - i) : sum;
}

void scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  const __m256i s = _mm256_set1_epi16(scale);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) store16(y + i, q15_mul_lo256(s, load16(x + i)));
  if (i < n) kernels_sse2::scale_block(scale, x + i, y + i, n - i);
}

void mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) store16(y + i, q15_mul_lo256(load16(a + i), load16(b + i)));
  if (i < n) kernels_sse2::mul_block(a + i, b + i, y + i, n - i);
}

void reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept {
  if (n < 16) return kernels_sse2::reverse_copy(src, n, dst);
  // Words reversed within each 128-bit half, then the halves swapped.
  const __m256i words = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8,
                                         9, 6, 7, 4, 5, 2, 3, 0, 1);
  const auto reversed = [&](__m256i v) { return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, words), _MM_SHUFFLE(1, 0, 3, 2)); };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) store16(dst + i, reversed(load16(src + n - 16 - i)));
  if (i < n) store16(dst + n - 16, reversed(load16(src)));  // the last sixteen, overlapping the ones written
}

// The SSE2 version's steps sixteen lanes wide; packing works within 128-bit
// halves, so the permute puts the 32 lanes' signs in order.
void clock_masks(const int16_t* y, int16_t offset, int16_t* d, uint16_t* mag, int32_t low_sum, uint32_t* low,
                 uint32_t* edge, uint32_t* zero_bits, std::size_t n) noexcept {
  const auto load = [](const auto* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const std::size_t whole = n / 32 * 32;
  const __m256i o = _mm256_set1_epi16(offset), zero = _mm256_setzero_si256();
  const __m256i exact = _mm256_set1_epi16(offset >= 0 ? cut16(offset - 32768) : int16_t{0});
  const __m256i least = _mm256_set1_epi16(-32767);
  const auto bits32 = [](__m256i a, __m256i b) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    return static_cast<uint32_t>(_mm256_movemask_epi8(packed));
  };
  for (std::size_t i = 0; i < whole; i += 32) {
    const __m256i x0 = load(y + i), x1 = load(y + i + 16);
    const __m256i v0 = _mm256_max_epi16(_mm256_subs_epi16(x0, o), _mm256_add_epi16(least, _mm256_cmpeq_epi16(x0, exact)));
    const __m256i v1 = _mm256_max_epi16(_mm256_subs_epi16(x1, o), _mm256_add_epi16(least, _mm256_cmpeq_epi16(x1, exact)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 16), v1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(mag + i), _mm256_abs_epi16(v0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(mag + i + 16), _mm256_abs_epi16(v1));
    if (zero_bits != nullptr) zero_bits[i / 32] = bits32(_mm256_cmpeq_epi16(x0, zero), _mm256_cmpeq_epi16(x1, zero));
  }
  const __m256i below = _mm256_set1_epi16(static_cast<int16_t>(low_sum - 1));
  const auto low16 = [&](std::size_t i) {
    const uint16_t* p = mag + i;
    const __m256i s =
        _mm256_adds_epu16(_mm256_adds_epu16(_mm256_adds_epu16(load(p - 6), load(p - 5)), _mm256_adds_epu16(load(p - 4), load(p - 3))),
                          _mm256_adds_epu16(_mm256_adds_epu16(load(p - 2), load(p - 1)), load(p)));
    return _mm256_cmpeq_epi16(_mm256_subs_epu16(s, below), zero);
  };
  const auto edge16 = [&](std::size_t i) {
    return _mm256_slli_epi16(_mm256_mulhi_epi16(load(d + i), load(d + i - 1)), 1);
  };
  for (std::size_t i = 0; i < whole; i += 32) {
    low[i / 32] = bits32(low16(i), low16(i + 16));
    edge[i / 32] = bits32(edge16(i), edge16(i + 16));
  }
  if (whole < n)
    kernels_sse2::clock_masks(y + whole, offset, d + whole, mag + whole, low_sum, low + whole / 32, edge + whole / 32,
                              zero_bits != nullptr ? zero_bits + whole / 32 : nullptr, n - whole);
}

void agc_level_block(voice_agc& agc, int16_t* samples, std::size_t n, double fresh) noexcept {
  agc_block::level_block<true>(agc, samples, n, fresh);
}

void stage_block(stage_block_args& a) noexcept { stage_block_loop::run<true>(a); }


void agc_level_lines(voice_agc* const* agcs, int16_t* const* blocks, std::size_t count, std::size_t n,
                     double fresh) noexcept {
  agc_lanes::level_lines<agc_lanes::agc_lanes4>(agcs, blocks, count, n, fresh);
}

void resonators8_lines(int16_t (*const* states)[8][2], const int16_t (*const* coefs)[8], const int16_t* const* x,
                       std::size_t count, std::size_t n) noexcept {
  resonator_lanes::resonate_lines<resonator_lanes::resonator_lanes2>(states, coefs, x, count, n);
}

}  // namespace kernels_avx2
}  // namespace tessic
