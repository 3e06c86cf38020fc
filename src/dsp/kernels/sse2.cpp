// The SSE2 set: every Q15 kernel eight samples or eight resonators a vector,
// and the AGC's block loop on single SSE2 lanes. SSE2 is the x86 baseline
// (x86-64, and the 32-bit build's -msse2); CMake compiles this file with
// -msse2 on x86 only.
#include "src/dsp/kernels/agc_block.h"
#include "src/dsp/kernels/agc_lanes.h"
#include "src/dsp/kernels/resonator_lanes.h"
#include "src/dsp/kernels/kernel_sets.h"
#include "src/dsp/kernels/stage_block_loop.h"
#include "src/dsp/kernels/x86_helpers.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>
#include <utility>

namespace tessic {

// The low 16 bits of each product, (mulhi << 1) | (mullo >> 15), have
// disjoint bit fields, so the OR is an ADD: the sum over the taps is
// 2 * sum(mulhi) + sum(mullo >> 15), both sums kept with wrap-around.
namespace kernels_sse2 {

namespace {

// Every tap takes one product. For c in [-16384, 16383], (c * x) >> 15 is
// mulhi(x, 2c) (see fir_split). Otherwise c' = c -+ 32768 lies in that range
// and 32768 * x / 2^15 = x is whole, so (c * x) >> 15 = ((c' * x) >> 15) +- x:
// +x for c >= 16384, -x for c < -16384. Since 2 * 32768 wraps to 0, 2c' is
// 2c wrapped to 16 bits, the same for both kinds.
//
// The coefficients are broadcast once per call into aligned vectors, so
// that the products take them as memory operands; bit t of plus (minus)
// marks a tap that adds (subtracts) x.
template <std::size_t Taps>
struct fir_vectors {
  static_assert(Taps <= 32);
  __m128i doubled[Taps];
  uint32_t plus = 0, minus = 0;

  explicit fir_vectors(const int16_t* coefs) noexcept {
    alignas(16) int16_t padded[32] = {};
    std::memcpy(padded, coefs, Taps * sizeof(int16_t));
    alignas(16) int16_t twice[32];
    const __m128i lo = _mm_set1_epi16(-16384), hi = _mm_set1_epi16(16383);
    for (std::size_t k = 0; k < Taps; k += 8) {
      const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(padded + k));
      _mm_store_si128(reinterpret_cast<__m128i*>(twice + k), _mm_add_epi16(c, c));
      plus |= bits8(_mm_cmpgt_epi16(c, hi)) << k;
      minus |= bits8(_mm_cmpgt_epi16(lo, c)) << k;
    }
    broadcast(twice, std::make_index_sequence<Taps>{});
  }

 private:
  // One bit per 16-bit lane of a comparison.
  static uint32_t bits8(__m128i m) noexcept {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(m, m)) & 0xff);
  }
  // Word W % 8 of the vector w[W / 8 * 8 ..] in every lane: the words
  // doubled into 32-bit lanes, then one lane spread.
  template <std::size_t W>
  static __m128i word(const int16_t* w) noexcept {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(w + W / 8 * 8));
    const __m128i d = W % 8 < 4 ? _mm_unpacklo_epi16(v, v) : _mm_unpackhi_epi16(v, v);
    constexpr int k = W % 4;
    return _mm_shuffle_epi32(d, _MM_SHUFFLE(k, k, k, k));
  }
  template <std::size_t... T>
  void broadcast(const int16_t* twice, std::index_sequence<T...>) noexcept {
    ((doubled[T] = word<T>(twice)), ...);
  }
};

// B (1..4) consecutive vectors of 8 outputs of a fixed-length FIR: each
// tap's product added into B running sums (independent chains), the
// coefficient a memory operand; four sums and their operands fit the eight
// registers of 32-bit x86. Then the taps' +-x (wrapping adds in any order).
template <std::size_t Taps, std::size_t B>
__attribute__((always_inline)) inline void fir_fixed_blocks(const fir_vectors<Taps>& vectors, const int16_t* x,
                                                            int16_t* y) noexcept {
  static_assert(B >= 1 && B <= 4);
  // The empty asm hides where the vectors come from, so that GCC reads them
  // where they are used instead of copying them to other stack slots.
  const fir_vectors<Taps>* cp = &vectors;
  asm("" : "+r"(cp));
  const fir_vectors<Taps>& c = *cp;
  const auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i zero = _mm_setzero_si128();
  __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
  const auto each = [&](auto&& f) __attribute__((always_inline)) {
    f(s0, 0);
    if constexpr (B > 1) f(s1, 8);
    if constexpr (B > 2) f(s2, 16);
    if constexpr (B > 3) f(s3, 24);
  };
#pragma GCC unroll 32
  for (std::size_t t = 0; t < Taps; ++t) {
    const int16_t* p = x + (Taps - 1 - t);
    // The empty asm keeps each sum a running sum in a register: without
    // it GCC reassociates the adds into a tree over all the products and
    // spills most of them.
    each([&](__m128i& v, std::size_t b) __attribute__((always_inline)) {
      v = _mm_add_epi16(v, _mm_mulhi_epi16(load(p + b), c.doubled[t]));
      asm("" : "+x"(v));
    });
  }
  for (uint32_t m = c.plus; m != 0; m &= m - 1) {
    const int16_t* p = x + (Taps - 1 - static_cast<std::size_t>(std::countr_zero(m)));
    each([&](__m128i& v, std::size_t b) __attribute__((always_inline)) { v = _mm_add_epi16(v, load(p + b)); });
  }
  for (uint32_t m = c.minus; m != 0; m &= m - 1) {
    const int16_t* p = x + (Taps - 1 - static_cast<std::size_t>(std::countr_zero(m)));
    each([&](__m128i& v, std::size_t b) __attribute__((always_inline)) { v = _mm_sub_epi16(v, load(p + b)); });
  }
  each([&](__m128i& v, std::size_t b) __attribute__((always_inline)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + b), v);
  });
}

// Four vectors at a time (the caller-ID runs are multiples of 32 samples),
// then one to three; a tail of less than eight goes to the plain loop.
template <std::size_t Taps>
void fir_fixed(const int16_t* coefs, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  const fir_vectors<Taps> c(coefs);
  std::size_t j = 0;
  for (; j + 32 <= n; j += 32) fir_fixed_blocks<Taps, 4>(c, x + j, y + j);
  switch ((n - j) / 8) {
    case 3: fir_fixed_blocks<Taps, 3>(c, x + j, y + j); break;
    case 2: fir_fixed_blocks<Taps, 2>(c, x + j, y + j); break;
    case 1: fir_fixed_blocks<Taps, 1>(c, x + j, y + j); break;
    default: break;
  }
  j += (n - j) / 8 * 8;
  if (j < n) kernels_reference::fir_block(coefs, Taps, x + j, y + j, n - j);
}

}  // namespace

void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  // Zero end taps add nothing: the 31-tap filter with both (as the
  // band-pass has) is the 29 taps between them, one sample later.
  if (taps == 31)
    return coefs[0] == 0 && coefs[30] == 0 ? fir_fixed<29>(coefs + 1, x + 1, y, n) : fir_fixed<31>(coefs, x, y, n);
  if (taps == 15) return fir_fixed<15>(coefs, x, y, n);
  if (taps == 3) return fir_fixed<3>(coefs, x, y, n);
  if (taps > kMaxVectorTaps) return kernels_reference::fir_block(coefs, taps, x, y, n);
  __m128i c[kMaxVectorTaps];
  std::size_t off[kMaxVectorTaps];
  std::size_t used = 0;
  for (std::size_t k = 0; k < taps; ++k) {
    if (coefs[k] == 0) continue;  // adds nothing
    c[used] = _mm_set1_epi16(coefs[k]);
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
  for (; j + 8 <= n; j += 8) {
    __m128i h = _mm_setzero_si128(), l = h;
    for (std::size_t u = 0; u < used; ++u) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + off[u]));
      h = _mm_add_epi16(h, _mm_mulhi_epi16(v, c[u]));
      l = _mm_add_epi16(l, _mm_srli_epi16(_mm_mullo_epi16(v, c[u]), 15));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + j), _mm_add_epi16(_mm_slli_epi16(h, 1), l));
  }
  if (j < n) kernels_reference::fir_block(coefs, taps, x + j, y + j, n - j);
}

// The level normalisation eight samples a turn, four quotients per float
// division, corrected by one 16-bit product (the argument for the quotient
// is at level_quotient in the AVX2 set): for 0 < a < level < 2048,
// q = trunc(RN(a * 2^15 / level)) is k or k + 1, k = floor(a * 2^15 / level),
// and q is k + 1 exactly where q * level > a * 2^15.
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(2047), one = _mm_set1_epi16(1);
  const __m128 one_f = _mm_set1_ps(1.0f);
  __m128i carry = _mm_set1_epi32(sum);
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 32 + j));
    const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + j));
    // Magnitudes max(x, -x) as unsigned 16-bit lanes (-32768 -> 0x8000 =
    // 32768), widened.
    const __m128i xm = _mm_max_epi16(xv, _mm_sub_epi16(zero, xv));
    const __m128i om = _mm_max_epi16(ov, _mm_sub_epi16(zero, ov));
    __m128i d0 = _mm_sub_epi32(_mm_unpacklo_epi16(xm, zero), _mm_unpacklo_epi16(om, zero));
    __m128i d1 = _mm_sub_epi32(_mm_unpackhi_epi16(xm, zero), _mm_unpackhi_epi16(om, zero));
    // Running sum: prefix sums within the lanes plus the sum so far.
    d0 = _mm_add_epi32(d0, _mm_slli_si128(d0, 4));
    d0 = _mm_add_epi32(d0, _mm_slli_si128(d0, 8));
    d1 = _mm_add_epi32(d1, _mm_slli_si128(d1, 4));
    d1 = _mm_add_epi32(d1, _mm_slli_si128(d1, 8));
    const __m128i s0 = _mm_add_epi32(d0, carry);
    const __m128i s1 = _mm_add_epi32(d1, _mm_shuffle_epi32(s0, _MM_SHUFFLE(3, 3, 3, 3)));
    carry = _mm_shuffle_epi32(s1, _MM_SHUFFLE(3, 3, 3, 3));
    // level = max(1, sum >> 5). The sums are magnitude sums (0..2^20), so
    // the levels 0..32768; packing makes 32768 32767, which passes x
    // through as well.
    const __m128i l0 = _mm_srai_epi32(s0, 5), l1 = _mm_srai_epi32(s1, 5);
    const __m128i level = _mm_max_epi16(_mm_packs_epi32(l0, l1), one);
    // a = m >> 4 with m = x for x > 0, else -x wrapped: the magnitude's
    // lanes as signed words. -32768 gives a < 0, whose quotient is 0, as
    // that of a = 0.
    const __m128i a = _mm_max_epi16(_mm_srai_epi16(xm, 4), zero);
    // a * 2^15 in 32 bits: a in the high word, shifted down by one.
    const __m128i n0 = _mm_srai_epi32(_mm_unpacklo_epi16(zero, a), 1);
    const __m128i n1 = _mm_srai_epi32(_mm_unpackhi_epi16(zero, a), 1);
    const __m128i q0 = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n0), _mm_max_ps(_mm_cvtepi32_ps(l0), one_f)));
    const __m128i q1 = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n1), _mm_max_ps(_mm_cvtepi32_ps(l1), one_f)));
    // Where a >= level the quotient is 32768 or more and packs to 32767,
    // which no correction moves (32767 * level < a * 2^15); elsewhere it
    // is below 32767.
    __m128i q = _mm_packs_epi32(q0, q1);
    // q * level in 32 bits from its two 16-bit halves (both operands are
    // non-negative and below 2^15 where the result is used).
    const __m128i lo = _mm_mullo_epi16(q, level), hi = _mm_mulhi_epi16(q, level);
    const __m128i over = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_unpacklo_epi16(lo, hi), n0),
                                         _mm_cmpgt_epi32(_mm_unpackhi_epi16(lo, hi), n1));
    q = _mm_add_epi16(q, over);  // -1 where q is k + 1
    // The sign of x (x = 0 has q = 0).
    const __m128i sign = _mm_srai_epi16(xv, 15);
    q = _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
    // Levels of 2048 and more pass x through.
    const __m128i pass = _mm_cmpgt_epi16(level, limit);
    const __m128i r = _mm_or_si128(_mm_and_si128(pass, xv), _mm_andnot_si128(pass, q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), r);
  }
  if (j < n) kernels_reference::normalise_block(raw + j, _mm_cvtsi128_si32(carry), out + j, n - j);
}

void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept {
  // The product cut to 16 bits in one mulhi and one mullo of the lane's
  // small factor, as for the fixed-length FIR's taps: with c = c' + 32768 e,
  // c' in [-16384, 16383] and e in {-1, 0, 1}, (c * s) >> 15 is
  // mulhi(s, 2c') + e * s, and 2c' is 2c wrapped to 16 bits.
  const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs));
  const __m128i c2 = _mm_add_epi16(cv, cv);
  const __m128i two = _mm_set1_epi16(2);
  // 2e: 2 where c >= 16384, -2 where c < -16384, else 0.
  const __m128i e2 = _mm_sub_epi16(_mm_and_si128(_mm_cmpgt_epi16(cv, _mm_set1_epi16(16383)), two),
                                   _mm_and_si128(_mm_cmpgt_epi16(_mm_set1_epi16(-16384), cv), two));
  alignas(16) int16_t s2a[8], s1a[8];
  for (int k = 0; k < 8; ++k) {
    s2a[k] = state[k][0];
    s1a[k] = state[k][1];
  }
  __m128i s2 = _mm_load_si128(reinterpret_cast<const __m128i*>(s2a));
  __m128i s1 = _mm_load_si128(reinterpret_cast<const __m128i*>(s1a));
  // One step; the caller swaps the roles of s2 and s1 instead of copying.
  // 2 * (((x - s2) >> 1) + p) is, with wrap-around, ((x - s2) & ~1) + 2p,
  // and 2p = 2 * mulhi(s, 2c') + 2e * s.
  const __m128i even = _mm_set1_epi16(-2);
  const auto step = [&](__m128i xv, __m128i older, __m128i newer) {
    const __m128i a = _mm_and_si128(_mm_sub_epi16(xv, older), even);
    const __m128i h = _mm_mulhi_epi16(newer, c2);
    return _mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(h, h)), _mm_mullo_epi16(newer, e2));
  };
  std::size_t i = 0;
  // Eight samples a load, each broadcast by one shuffle of the doubled words.
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i lo = _mm_unpacklo_epi16(v, v), hi = _mm_unpackhi_epi16(v, v);
    s2 = step(_mm_shuffle_epi32(lo, _MM_SHUFFLE(0, 0, 0, 0)), s2, s1);
    s1 = step(_mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 1, 1, 1)), s1, s2);
    s2 = step(_mm_shuffle_epi32(lo, _MM_SHUFFLE(2, 2, 2, 2)), s2, s1);
    s1 = step(_mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 3, 3, 3)), s1, s2);
    s2 = step(_mm_shuffle_epi32(hi, _MM_SHUFFLE(0, 0, 0, 0)), s2, s1);
    s1 = step(_mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 1, 1, 1)), s1, s2);
    s2 = step(_mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 2, 2, 2)), s2, s1);
    s1 = step(_mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 3, 3, 3)), s1, s2);
  }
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

uint32_t magnitude_sum(const int16_t* x, std::size_t n) noexcept {
  // |x| = max(x, -x) as an unsigned 16-bit lane (-32768 -> 0x8000 = 32768);
  // |x| ^ 0x8000 is |x| - 32768 as a signed lane (-32768..0), which pmaddwd
  // sums in pairs; 32768 for each sample is added back at the end (the sum
  // wraps as the plain one does).
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(-32768), ones = _mm_set1_epi16(1);
  __m128i acc = zero;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i m = _mm_xor_si128(_mm_max_epi16(v, _mm_sub_epi16(zero, v)), bias);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(m, ones));
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) + static_cast<uint32_t>(i) * 32768u;
  return i < n ? sum + kernels_reference::magnitude_sum(x + i, n - i) : sum;
}

void scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  // One product a sample, as in the fixed-length FIR: (s * x) >> 15 is
  // mulhi(x, 2s) for s in [-16384, 16383], otherwise mulhi(x, 2s wrapped)
  // + x for s >= 16384 and - x for s < -16384.
  const __m128i s2 = _mm_set1_epi16(static_cast<int16_t>(2 * scale));
  const auto load = [&](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)); };
  const auto store = [&](std::size_t i, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), v); };
  std::size_t i = 0;
  if (scale >= -16384 && scale <= 16383) {
    for (; i + 8 <= n; i += 8) store(i, _mm_mulhi_epi16(load(i), s2));
  } else if (scale > 0) {
    for (; i + 8 <= n; i += 8) {
      const __m128i v = load(i);
      store(i, _mm_add_epi16(_mm_mulhi_epi16(v, s2), v));
    }
  } else {
    for (; i + 8 <= n; i += 8) {
      const __m128i v = load(i);
      store(i, _mm_sub_epi16(_mm_mulhi_epi16(v, s2), v));
    }
  }
  if (i < n) kernels_reference::scale_block(scale, x + i, y + i, n - i);
}

void mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), q15_mul_lo(u, v));
  }
  kernels_reference::mul_block(a + i, b + i, y + i, n - i);
}

void reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept {
  if (n < 8) return kernels_reference::reverse_copy(src, n, dst);
  const auto reversed = [](__m128i v) {
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 8 - i))));
  if (i < n)  // the last eight, overlapping the ones written
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 8), reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))));
}

void clock_masks(const int16_t* y, int16_t offset, int16_t* d, uint16_t* mag, int32_t low_sum, uint32_t* low,
                 uint32_t* edge, uint32_t* zero_bits, std::size_t n) noexcept {
  const auto load = [](const auto* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const std::size_t whole = n / 32 * 32;
  const __m128i o = _mm_set1_epi16(offset), zero = _mm_setzero_si128();
  // The saturated difference, raised to -32767 where it saturated low: the
  // one y whose difference is exactly -32768 (offset >= 0) keeps it, every
  // other lane takes max(s, -32767). With offset < 0 no difference is
  // -32768, and the y compared (0) gives s > 0.
  const __m128i exact = _mm_set1_epi16(offset >= 0 ? cut16(offset - 32768) : int16_t{0});
  const __m128i least = _mm_set1_epi16(-32767);
  // The differences and magnitudes first (|-32768| as the unsigned lane
  // 0x8000), so that the windows below read stored values.
  for (std::size_t i = 0; i < whole; i += 8) {
    const __m128i x = load(y + i);
    const __m128i v = _mm_max_epi16(_mm_subs_epi16(x, o), _mm_add_epi16(least, _mm_cmpeq_epi16(x, exact)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mag + i), _mm_max_epi16(v, _mm_sub_epi16(zero, v)));
  }
  // Window sums saturated at 65535, which changes no comparison with
  // low_sum: a sum below it is below low_sum - 1 + 1, i.e. nothing is left
  // after subtracting low_sum - 1 with saturation.
  const __m128i below = _mm_set1_epi16(static_cast<int16_t>(low_sum - 1));
  const auto low8 = [&](std::size_t i) {
    const uint16_t* p = mag + i;
    const __m128i s = _mm_adds_epu16(_mm_adds_epu16(_mm_adds_epu16(load(p - 6), load(p - 5)), _mm_adds_epu16(load(p - 4), load(p - 3))),
                                     _mm_adds_epu16(_mm_adds_epu16(load(p - 2), load(p - 1)), load(p)));
    return _mm_cmpeq_epi16(_mm_subs_epu16(s, below), zero);
  };
  // The cut product's sign bit is bit 30 of the 32-bit product, bit 14 of
  // its high half (the low half only adds bit 0 after the shift).
  const auto edge8 = [&](std::size_t i) { return _mm_slli_epi16(_mm_mulhi_epi16(load(d + i), load(d + i - 1)), 1); };
  const auto bits16 = [](__m128i a, __m128i b) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));  // signed packing keeps each sign
  };
  const auto zero8 = [&](std::size_t i) { return _mm_cmpeq_epi16(load(y + i), zero); };
  for (std::size_t i = 0; i < whole; i += 32) {
    low[i / 32] = bits16(low8(i), low8(i + 8)) | bits16(low8(i + 16), low8(i + 24)) << 16;
    edge[i / 32] = bits16(edge8(i), edge8(i + 8)) | bits16(edge8(i + 16), edge8(i + 24)) << 16;
    if (zero_bits != nullptr)
      zero_bits[i / 32] = bits16(zero8(i), zero8(i + 8)) | bits16(zero8(i + 16), zero8(i + 24)) << 16;
  }
  if (whole < n)
    kernels_reference::clock_masks(y + whole, offset, d + whole, mag + whole, low_sum, low + whole / 32, edge + whole / 32,
                                   zero_bits != nullptr ? zero_bits + whole / 32 : nullptr, n - whole);
}

void agc_level_block(voice_agc& agc, int16_t* samples, std::size_t n, double fresh) noexcept {
  agc_block::level_block<false>(agc, samples, n, fresh);
}

void stage_block(stage_block_args& a) noexcept { stage_block_loop::run<false>(a); }


void agc_level_lines(voice_agc* const* agcs, int16_t* const* blocks, std::size_t count, std::size_t n,
                     double fresh) noexcept {
  agc_lanes::level_lines<agc_lanes::agc_lanes2>(agcs, blocks, count, n, fresh);
}

void resonators8_lines(int16_t (*const* states)[8][2], const int16_t (*const* coefs)[8], const int16_t* const* x,
                       std::size_t count, std::size_t n) noexcept {
  resonator_lanes::resonate_lines<resonator_lanes::resonator_lanes1>(states, coefs, x, count, n);
}

}  // namespace kernels_sse2
}  // namespace tessic
