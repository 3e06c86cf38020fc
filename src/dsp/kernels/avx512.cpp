// The AVX-512 set: the Q15 kernels thirty-two 16-bit lanes a vector, the
// level normalisation's quotients eight doubles per division, the reversed
// copies by one word permutation, and the AGC's block loop and the block
// schedule built with EVEX encodings (thirty-two vector registers on
// x86-64). CMake compiles this file alone with -mavx512f -mavx512bw
// -mavx512vl; the table offers it only where the CPU has all three and the
// system saves the opmask and zmm state. The resonators (one vector of eight
// lanes, a serial chain) are the AVX2 set's.
//
// The arithmetic is the AVX2 set's (the bit-exactness argument is in
// kernel_table.h and sse2.cpp): the same lane operations on wider vectors,
// wrapping 16-bit sums in any order, one double division per quotient.
// Runs that are no multiple of 32 finish with masked loads and stores: lanes
// past the run are neither read (a masked load touches no memory outside its
// mask) nor written. Everything here has internal linkage or is a set
// function, so no build of a shared inline function with these flags can
// stand in for the baseline one elsewhere.
// GCC 12's AVX-512 intrinsics start some results from a self-initialised
// "undefined" vector, which -W(maybe-)uninitialized reports inside the header;
// the warning is silenced for the header's lines only (GCC only: Clang has
// no -Wmaybe-uninitialized and does not warn there).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include "src/dsp/kernels/agc_block.h"
#include "src/dsp/kernels/agc_lanes.h"
#include "src/dsp/kernels/resonator_lanes.h"
#include "src/dsp/kernels/kernel_sets.h"
#include "src/dsp/kernels/stage_block_loop.h"
#include "src/dsp/kernels/x86_helpers.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace tessic {
namespace kernels_avx512 {

namespace {

using v512 = __m512i;

// The first r lanes (r <= 32) of a 16-bit vector.
inline __mmask32 first_words(std::size_t r) noexcept {
  return r >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((uint32_t{1} << r) - 1);
}

inline v512 load_words(const int16_t* p, __mmask32 k) noexcept { return _mm512_maskz_loadu_epi16(k, p); }
inline v512 load_words(const int16_t* p) noexcept { return _mm512_loadu_si512(p); }

// body(i, masked, k) for each group of 32 lanes from i: the whole groups
// unmasked (measured: masked loads and stores in every turn made the
// element-wise kernels slower than the AVX2 ones), the last, partial group
// with k its first n - i lanes.
template <class Body>
__attribute__((always_inline)) inline void for_groups(std::size_t n, Body&& body) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) body(i, std::false_type{}, ~__mmask32{0});
  if (i < n) body(i, std::true_type{}, first_words(n - i));
}

template <class Masked>
inline v512 load_group(const int16_t* p, __mmask32 k) noexcept {
  if constexpr (Masked::value)
    return load_words(p, k);
  else
    return load_words(p);
}

template <class Masked>
inline void store_group(int16_t* p, __mmask32 k, v512 v) noexcept {
  if constexpr (Masked::value)
    _mm512_mask_storeu_epi16(p, k, v);
  else
    _mm512_storeu_si512(p, v);
}

// Low 16 bits of (a * b) >> 15 in each lane.
inline v512 q15_mul_lo(v512 a, v512 b) noexcept {
  return _mm512_or_si512(_mm512_slli_epi16(_mm512_mulhi_epi16(a, b), 1), _mm512_srli_epi16(_mm512_mullo_epi16(a, b), 15));
}

// B (1..5) consecutive blocks of 32 outputs of a fixed-length FIR, each
// tap's coefficient broadcast once for all of them (the B sums are
// independent chains). The sums are named variables, not an array, so that
// they live in registers.
template <std::size_t Taps, std::size_t B>
__attribute__((always_inline)) inline void fir_fixed_blocks(const fir_split& split, const int16_t* coefs,
                                                            const int16_t* x, int16_t* y) noexcept {
  static_assert(B >= 1 && B <= 5);
  // The coefficients are broadcast from memory where they are used: the
  // empty asm hides that they are the same for every call, so that GCC
  // does not broadcast all of them ahead of the caller's loop and keep the
  // vectors on the stack.
  const int16_t* doubled = split.doubled;
  asm("" : "+r"(doubled));
  const v512 zero = _mm512_setzero_si512();
  v512 s0 = zero, s1 = zero, s2 = zero, s3 = zero, s4 = zero;
  // f(v, b) for each block b < B: v = the block's sum, b its offset.
  const auto each = [&](auto&& f) __attribute__((always_inline)) {
    f(s0, 0);
    if constexpr (B > 1) f(s1, 32);
    if constexpr (B > 2) f(s2, 64);
    if constexpr (B > 3) f(s3, 96);
    if constexpr (B > 4) f(s4, 128);
  };
#pragma GCC unroll 32
  for (std::size_t t = 0; t < Taps; ++t) {
    const v512 c = _mm512_set1_epi16(doubled[t]);
    const int16_t* p = x + (Taps - 1 - t);
    // The empty asm keeps each sum a running sum in a register: without
    // it GCC reassociates the adds into a tree over all the products and
    // spills most of them.
    each([&](v512& v, std::size_t b) __attribute__((always_inline)) {
      v = _mm512_add_epi16(v, _mm512_mulhi_epi16(load_words(p + b), c));
      asm("" : "+v"(v));
    });
  }
  for (uint32_t wide = split.wide; wide != 0; wide &= wide - 1) {
    const auto t = static_cast<std::size_t>(std::countr_zero(wide));
    const v512 c = _mm512_set1_epi16(coefs[t]);
    const int16_t* p = x + (Taps - 1 - t);
    // The two-product form: 2 * mulhi + (mullo >> 15), into the same sums.
    each([&](v512& v, std::size_t b) __attribute__((always_inline)) {
      const v512 u = load_words(p + b);
      v = _mm512_add_epi16(v, _mm512_add_epi16(_mm512_slli_epi16(_mm512_mulhi_epi16(u, c), 1),
                                                _mm512_srli_epi16(_mm512_mullo_epi16(u, c), 15)));
    });
  }
  each([&](v512& v, std::size_t b) __attribute__((always_inline)) { _mm512_storeu_si512(y + b, v); });
}

// The run's last, partial block: the lanes of k only.
template <std::size_t Taps>
void fir_fixed_tail(const fir_split& split, const int16_t* coefs, const int16_t* x, int16_t* y, __mmask32 k) noexcept {
  v512 s = _mm512_setzero_si512(), h = s, l = s;
  for (std::size_t t = 0; t < Taps; ++t) {
    const v512 c = _mm512_set1_epi16(split.doubled[t]);
    s = _mm512_add_epi16(s, _mm512_mulhi_epi16(load_words(x + (Taps - 1 - t), k), c));
  }
  for (uint32_t wide = split.wide; wide != 0; wide &= wide - 1) {
    const auto t = static_cast<std::size_t>(std::countr_zero(wide));
    const v512 c = _mm512_set1_epi16(coefs[t]);
    const v512 v = load_words(x + (Taps - 1 - t), k);
    h = _mm512_add_epi16(h, _mm512_mulhi_epi16(v, c));
    l = _mm512_add_epi16(l, _mm512_srli_epi16(_mm512_mullo_epi16(v, c), 15));
  }
  _mm512_mask_storeu_epi16(y, k, _mm512_add_epi16(s, _mm512_add_epi16(_mm512_slli_epi16(h, 1), l)));
}

// Up to five blocks at a time (the caller-ID runs are 64, 96 or 160
// samples: two, three or five blocks).
template <std::size_t Taps>
void fir_fixed(const int16_t* coefs, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  const fir_split split(coefs, Taps);
  std::size_t j = 0;
  for (; j + 5 * 32 <= n; j += 5 * 32) fir_fixed_blocks<Taps, 5>(split, coefs, x + j, y + j);
  switch ((n - j) / 32) {
    case 4: fir_fixed_blocks<Taps, 4>(split, coefs, x + j, y + j); break;
    case 3: fir_fixed_blocks<Taps, 3>(split, coefs, x + j, y + j); break;
    case 2: fir_fixed_blocks<Taps, 2>(split, coefs, x + j, y + j); break;
    case 1: fir_fixed_blocks<Taps, 1>(split, coefs, x + j, y + j); break;
    default: break;
  }
  j += (n - j) / 32 * 32;
  if (j < n) fir_fixed_tail<Taps>(split, coefs, x + j, y + j, first_words(n - j));
}

}  // namespace

void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  if (taps == 31) return fir_fixed<31>(coefs, x, y, n);
  if (taps == 15) return fir_fixed<15>(coefs, x, y, n);
  if (taps == 3) return fir_fixed<3>(coefs, x, y, n);
  if (taps > kMaxVectorTaps) return kernels_reference::fir_block(coefs, taps, x, y, n);
  // Other lengths: every non-zero tap in the two-product form.
  int16_t c[kMaxVectorTaps];
  std::size_t off[kMaxVectorTaps];
  std::size_t used = 0;
  for (std::size_t t = 0; t < taps; ++t) {
    if (coefs[t] == 0) continue;
    c[used] = coefs[t];
    off[used] = taps - 1 - t;
    ++used;
  }
  for (std::size_t j = 0; j < n; j += 32) {
    const __mmask32 k = first_words(n - j);
    v512 h = _mm512_setzero_si512(), l = h;
    for (std::size_t u = 0; u < used; ++u) {
      const v512 cv = _mm512_set1_epi16(c[u]);
      const v512 v = load_words(x + j + off[u], k);
      h = _mm512_add_epi16(h, _mm512_mulhi_epi16(v, cv));
      l = _mm512_add_epi16(l, _mm512_srli_epi16(_mm512_mullo_epi16(v, cv), 15));
    }
    _mm512_mask_storeu_epi16(y + j, k, _mm512_add_epi16(_mm512_slli_epi16(h, 1), l));
  }
}

void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept {
  kernels_avx2::resonators8(state, coefs, x, n);
}

namespace {

// Inclusive prefix sum of sixteen 32-bit lanes: shifts across the whole
// vector (valignd with zeros) by 1, 2, 4 and 8 lanes.
inline v512 prefix_sum16(v512 d) noexcept {
  const v512 zero = _mm512_setzero_si512();
  d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 15));
  d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 14));
  d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 12));
  return _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 8));
}

// floor(a * 32768 / level) where 0 < a < level, 32767 where a >= level, 0
// where a <= 0, for sixteen 32-bit lanes, sixteen quotients per (float)
// division. For 0 < a < level < 2048, N = a * 2^15 (at most 11 significant
// bits) and level are exact floats, and q = trunc(RN(N / level)) is k or
// k + 1, k = floor(N / level): rounding is monotone and k, k + 1 < 2^24 are
// floats, so k <= N / level < k + 1 gives k <= RN(N / level) <= k + 1. The
// one product q * level (below 2^26) tells which: q is k + 1 exactly where
// q * level > N.
inline v512 level_quotient(v512 a, v512 l) noexcept {
  const v512 n = _mm512_slli_epi32(a, 15);
  v512 q = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(n), _mm512_cvtepi32_ps(l)));
  q = _mm512_mask_sub_epi32(q, _mm512_cmpgt_epi32_mask(_mm512_mullo_epi32(q, l), n), q, _mm512_set1_epi32(1));
  const v512 q2 = _mm512_mask_mov_epi32(_mm512_set1_epi32(32767), _mm512_cmpgt_epi32_mask(l, a), q);
  return _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(a, _mm512_setzero_si512()), q2);
}

// The low words of sixteen 32-bit lanes of u, then of v, in order.
inline v512 low_words(v512 u, v512 v) noexcept {
  alignas(64) static constexpr int16_t kEven[32] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20,
                                                    22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42,
                                                    44, 46, 48, 50, 52, 54, 56, 58, 60, 62};
  return _mm512_permutex2var_epi16(u, _mm512_load_si512(kEven), v);
}

}  // namespace

// The normalisation thirty-two samples a turn: the SSE2 version's steps. The
// running sum's carry into the next turn is the carry plus the turn's two
// totals, so that the only chain from turn to turn is one add.
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept {
  const v512 zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
  const v512 limit = _mm512_set1_epi32(2047), last = _mm512_set1_epi32(15);
  v512 carry = _mm512_set1_epi32(sum);
  // Past the run's end (its last, masked turn) the lanes are zero and not
  // stored.
  for_groups(n, [&](std::size_t j, auto masked, __mmask32 k) __attribute__((always_inline)) {
    using M = decltype(masked);
    const v512 xv = load_group<M>(raw + 32 + j, k), ov = load_group<M>(raw + j, k);
    // Magnitudes as unsigned 16-bit lanes (-32768 -> 32768), widened.
    const v512 xm = _mm512_abs_epi16(xv), om = _mm512_abs_epi16(ov);
    const v512 d0 = _mm512_sub_epi32(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(xm)),
                                     _mm512_cvtepu16_epi32(_mm512_castsi512_si256(om)));
    const v512 d1 = _mm512_sub_epi32(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(xm, 1)),
                                     _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(om, 1)));
    const v512 p0 = prefix_sum16(d0), p1 = prefix_sum16(d1);
    const v512 t0 = _mm512_permutexvar_epi32(last, p0);
    const v512 s0 = _mm512_add_epi32(p0, carry);
    const v512 s1 = _mm512_add_epi32(p1, _mm512_add_epi32(carry, t0));
    carry = _mm512_add_epi32(carry, _mm512_add_epi32(t0, _mm512_permutexvar_epi32(last, p1)));
    // level = sum >> 5, 0 taken as 1.
    v512 l0 = _mm512_srai_epi32(s0, 5), l1 = _mm512_srai_epi32(s1, 5);
    l0 = _mm512_mask_mov_epi32(l0, _mm512_cmpeq_epi32_mask(l0, zero), one);
    l1 = _mm512_mask_mov_epi32(l1, _mm512_cmpeq_epi32_mask(l1, zero), one);
    // a = m >> 4 with m = x for x > 0, else -x wrapped (-32768 stays): that
    // is the signed 16-bit |x| of vpabsw.
    const __mmask32 pos = _mm512_cmpgt_epi16_mask(xv, zero);
    const v512 a16 = _mm512_srai_epi16(xm, 4);
    const v512 a0 = _mm512_cvtepi16_epi32(_mm512_castsi512_si256(a16));
    const v512 a1 = _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(a16, 1));
    v512 q16 = low_words(level_quotient(a0, l0), level_quotient(a1, l1));  // 0..32767
    q16 = _mm512_mask_sub_epi16(q16, static_cast<__mmask32>(~pos), zero, q16);
    // Levels of 2048 and more pass x through.
    const __mmask32 pass = _mm512_kunpackw(_mm512_cmpgt_epi32_mask(l1, limit), _mm512_cmpgt_epi32_mask(l0, limit));
    store_group<M>(out + j, k, _mm512_mask_mov_epi16(q16, pass, xv));
  });
}

uint32_t magnitude_sum(const int16_t* x, std::size_t n) noexcept {
  // |x| as an unsigned 16-bit lane (-32768 -> 0x8000 = 32768), widened to
  // 32 bits (in-lane unpacks: the order of the terms does not matter);
  // masked-off lanes load as 0.
  const v512 zero = _mm512_setzero_si512();
  v512 acc = zero;
  for_groups(n, [&](std::size_t i, auto masked, __mmask32 k) __attribute__((always_inline)) {
    const v512 m = _mm512_abs_epi16(load_group<decltype(masked)>(x + i, k));
    acc = _mm512_add_epi32(acc, _mm512_add_epi32(_mm512_unpacklo_epi16(m, zero), _mm512_unpackhi_epi16(m, zero)));
  });
  return static_cast<uint32_t>(_mm512_reduce_add_epi32(acc));
}

void scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  const v512 s = _mm512_set1_epi16(scale);
  for_groups(n, [&](std::size_t i, auto masked, __mmask32 k) __attribute__((always_inline)) {
    using M = decltype(masked);
    store_group<M>(y + i, k, q15_mul_lo(s, load_group<M>(x + i, k)));
  });
}

void mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept {
  for_groups(n, [&](std::size_t i, auto masked, __mmask32 k) __attribute__((always_inline)) {
    using M = decltype(masked);
    store_group<M>(y + i, k, q15_mul_lo(load_group<M>(a + i, k), load_group<M>(b + i, k)));
  });
}

// The AVX2 version's steps thirty-two lanes a vector, a mask register per
// word of bits (the zero word straight from the loaded y): the window's sum
// compared unsigned, the product's sign bit (bit 14 of its high half,
// shifted to the top) taken as a mask. The last,
// partial word's loads are masked to the run: lane l reads mag[l - 6..l]
// and d[l - 1..l], all inside.
void clock_masks(const int16_t* y, int16_t offset, int16_t* d, uint16_t* mag, int32_t low_sum, uint32_t* low,
                 uint32_t* edge, uint32_t* zero_bits, std::size_t n) noexcept {
  const v512 o = _mm512_set1_epi16(offset), below = _mm512_set1_epi16(static_cast<int16_t>(low_sum)),
             zero = _mm512_setzero_si512(), least = _mm512_set1_epi16(-32767),
             exact = _mm512_set1_epi16(offset >= 0 ? cut16(offset - 32768) : int16_t{0});
  int16_t* const m16 = reinterpret_cast<int16_t*>(mag);
  for (std::size_t i = 0; i < n; i += 32) {
    const __mmask32 k = first_words(n - i);
    const v512 x = load_words(y + i, k);
    // The saturated difference, raised to -32767 except in the lanes whose
    // difference is exactly -32768 (SSE2's steps, with a mask).
    const v512 s = _mm512_subs_epi16(x, o);
    const v512 v = _mm512_mask_max_epi16(s, _mm512_cmpneq_epi16_mask(x, exact), s, least);
    if (zero_bits != nullptr) zero_bits[i / 32] = _mm512_mask_cmpeq_epi16_mask(k, x, zero);
    _mm512_mask_storeu_epi16(d + i, k, v);
    _mm512_mask_storeu_epi16(m16 + i, k, _mm512_abs_epi16(v));
  }
  for (std::size_t i = 0; i < n; i += 32) {
    const __mmask32 k = first_words(n - i);
    const int16_t* p = m16 + i;
    const auto at = [&](std::ptrdiff_t off) { return load_words(p + off, k); };
    const v512 sum = _mm512_adds_epu16(_mm512_adds_epu16(_mm512_adds_epu16(at(-6), at(-5)), _mm512_adds_epu16(at(-4), at(-3))),
                                       _mm512_adds_epu16(_mm512_adds_epu16(at(-2), at(-1)), at(0)));
    low[i / 32] = _mm512_mask_cmplt_epu16_mask(k, sum, below);
    const v512 e = _mm512_slli_epi16(_mm512_mulhi_epi16(load_words(d + i, k), load_words(d + i - 1, k)), 1);
    edge[i / 32] = _mm512_mask_cmplt_epi16_mask(k, e, zero);
  }
}

void reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept {
  // Lane i of a reversed group of r words takes word r - 1 - i; vpermw reads
  // the index's low five bits, so lanes past r take some word, unstored.
  const v512 iota = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11,
                                     10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32)
    _mm512_storeu_si512(dst + i, _mm512_permutexvar_epi16(_mm512_sub_epi16(_mm512_set1_epi16(31), iota),
                                                          load_words(src + n - 32 - i)));
  if (i < n) {  // the last r words of dst are src[0..r) reversed
    const std::size_t r = n - i;
    const __mmask32 k = first_words(r);
    const v512 idx = _mm512_sub_epi16(_mm512_set1_epi16(static_cast<int16_t>(r - 1)), iota);
    _mm512_mask_storeu_epi16(dst + i, k, _mm512_permutexvar_epi16(idx, load_words(src, k)));
  }
}

void agc_level_block(voice_agc& agc, int16_t* samples, std::size_t n, double fresh) noexcept {
  agc_block::level_block<true>(agc, samples, n, fresh);
}

void stage_block(stage_block_args& a) noexcept { stage_block_loop::run<true>(a); }


void agc_level_lines(voice_agc* const* agcs, int16_t* const* blocks, std::size_t count, std::size_t n,
                     double fresh) noexcept {
  // Four lines or fewer step faster in one 256-bit chain than in one
  // 512-bit chain (measured: 3.5 against 4.4 us a block).
  if (count <= 4)
    agc_lanes::level_lines<agc_lanes::agc_lanes4>(agcs, blocks, count, n, fresh);
  else
    agc_lanes::level_lines<agc_lanes::agc_lanes8>(agcs, blocks, count, n, fresh);
}

void resonators8_lines(int16_t (*const* states)[8][2], const int16_t (*const* coefs)[8], const int16_t* const* x,
                       std::size_t count, std::size_t n) noexcept {
  resonator_lanes::resonate_lines<resonator_lanes::resonator_lanes4>(states, coefs, x, count, n);
}

}  // namespace kernels_avx512
}  // namespace tessic
