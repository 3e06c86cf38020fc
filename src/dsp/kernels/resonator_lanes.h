// The DTMF resonators of several lines side by side, compiled into each x86
// kernel set with that set's flags: resonators8 over one run of each line,
// a line's eight tones in eight 16-bit lanes (one 128-bit part of a vector),
// L lines a vector (1 in SSE2, 2 in AVX2, 4 in AVX-512), up to kVectors
// vectors stepped together.
//
// One line's eight resonators are one vector's serial chain (the products
// of s1 with the coefficients, then the adds into the next s1), so one line
// waits on that chain's latency; one vector carries L lines' chains in the
// same time, and the vectors of a group overlap theirs. Every lane runs the
// operations of the single-line kernel (kernel_table.h: t from x, s2 and
// s1, with (x - s2) & ~1 + 4 * mulhi + 2 * (mullo >> 15) for the same low
// 16 bits), so each line's states come out with the single-line bits.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tessic::resonator_lanes {
namespace {

constexpr std::size_t kVectors = 4;

// Ops: L lines in one vector of 8 * L 16-bit lanes, line k in the k-th
// 128-bit part.
//   static constexpr std::size_t L;
//   using v;
//   static v load(const int16_t*);                 // 8 * L words
//   static void store(int16_t*, v);
//   static v samples8(const int16_t* const* x, std::size_t i);  // x[k][i..i+8) into part k
//   template <int S> static v spread(v);           // word S of each part to its eight words
//   static v step(v x, v older, v newer, v c);     // the resonator step, t
template <class Ops, std::size_t V>
__attribute__((always_inline)) inline void resonate_group(int16_t (*const* states)[8][2], const int16_t (*const* coefs)[8],
                                                          const int16_t* const* x, std::size_t count,
                                                          std::size_t n) noexcept {
  using v = typename Ops::v;
  constexpr std::size_t L = Ops::L, lines = L * V;
  // The lanes of lines past count start from zero states and read line 0's
  // samples; their results are dropped.
  alignas(64) int16_t s2a[8 * lines] = {}, s1a[8 * lines] = {}, ca[8 * lines] = {};
  const int16_t* src[lines];
  for (std::size_t j = 0; j < lines; ++j) {
    src[j] = x[j < count ? j : 0];
    if (j >= count) continue;
    for (std::size_t k = 0; k < 8; ++k) {
      s2a[8 * j + k] = (*states[j])[k][0];
      s1a[8 * j + k] = (*states[j])[k][1];
      ca[8 * j + k] = (*coefs[j])[k];
    }
  }
  v s2[V], s1[V], c[V];
#pragma GCC unroll 4
  for (std::size_t q = 0; q < V; ++q) {
    s2[q] = Ops::load(s2a + 8 * L * q);
    s1[q] = Ops::load(s1a + 8 * L * q);
    c[q] = Ops::load(ca + 8 * L * q);
  }
  // Samples i..i + r - 1 (r <= 8) of the lines, from p[k] + off on.
  auto chunk = [&](const int16_t* const* p, std::size_t off, std::size_t r) __attribute__((always_inline)) {
    v xs[V];
#pragma GCC unroll 4
    for (std::size_t q = 0; q < V; ++q) xs[q] = Ops::samples8(p + L * q, off);
    [&]<int... S>(std::integer_sequence<int, S...>) __attribute__((always_inline)) {
      (
          [&] {
            if (static_cast<std::size_t>(S) >= r) return;
#pragma GCC unroll 4
            for (std::size_t q = 0; q < V; ++q) {
              const v t = Ops::step(Ops::template spread<S>(xs[q]), s2[q], s1[q], c[q]);
              s2[q] = s1[q];
              s1[q] = t;
            }
          }(),
          ...);
    }(std::make_integer_sequence<int, 8>{});
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) chunk(src, i, 8);
  if (i < n) {
    // The last samples from zero-padded copies, so that no load reads past
    // a run.
    alignas(16) int16_t tail[lines][8] = {};
    const int16_t* tp[lines];
    for (std::size_t j = 0; j < lines; ++j) {
      std::memcpy(tail[j], src[j] + i, (n - i) * sizeof(int16_t));
      tp[j] = tail[j];
    }
    chunk(tp, 0, n - i);
  }
#pragma GCC unroll 4
  for (std::size_t q = 0; q < V; ++q) {
    Ops::store(s2a + 8 * L * q, s2[q]);
    Ops::store(s1a + 8 * L * q, s1[q]);
  }
  for (std::size_t j = 0; j < count; ++j)
    for (std::size_t k = 0; k < 8; ++k) {
      (*states[j])[k][0] = s2a[8 * j + k];
      (*states[j])[k][1] = s1a[8 * j + k];
    }
}

// The single-line step, written once for every width's 16-bit intrinsics.
#define TESSIC_RESONATOR_STEP(sub, and_, mullo, mulhi, srli, slli, add, set1)                  \
  __attribute__((always_inline)) static v step(v xv, v older, v newer, v c) noexcept {         \
    const v a = and_(sub(xv, older), set1(-2));                                                \
    const v w = srli(mullo(c, newer), 15);                                                     \
    return add(add(a, slli(mulhi(c, newer), 2)), add(w, w));                                   \
  }

#if defined(__SSE2__)
// One line a vector.
struct resonator_lanes1 {
  static constexpr std::size_t L = 1;
  using v = __m128i;
  __attribute__((always_inline)) static v load(const int16_t* p) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  __attribute__((always_inline)) static void store(int16_t* p, v a) noexcept {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), a);
  }
  __attribute__((always_inline)) static v samples8(const int16_t* const* x, std::size_t i) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[0] + i));
  }
  template <int S>
  __attribute__((always_inline)) static v spread(v a) noexcept {
    if constexpr (S < 4)
      return _mm_shuffle_epi32(_mm_shufflelo_epi16(a, S * 0x55), 0x00);
    else
      return _mm_shuffle_epi32(_mm_shufflehi_epi16(a, (S - 4) * 0x55), 0xAA);
  }
  TESSIC_RESONATOR_STEP(_mm_sub_epi16, _mm_and_si128, _mm_mullo_epi16, _mm_mulhi_epi16, _mm_srli_epi16,
                        _mm_slli_epi16, _mm_add_epi16, _mm_set1_epi16)
};
#endif

#if defined(__AVX2__)
// Two lines a vector.
struct resonator_lanes2 {
  static constexpr std::size_t L = 2;
  using v = __m256i;
  __attribute__((always_inline)) static v load(const int16_t* p) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  __attribute__((always_inline)) static void store(int16_t* p, v a) noexcept {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), a);
  }
  __attribute__((always_inline)) static v samples8(const int16_t* const* x, std::size_t i) noexcept {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x[0] + i))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[1] + i)), 1);
  }
  // vpshufb within each 128-bit part: bytes 2S and 2S + 1 to every word.
  template <int S>
  __attribute__((always_inline)) static v spread(v a) noexcept {
    return _mm256_shuffle_epi8(a, _mm256_set1_epi16(static_cast<int16_t>((2 * S) | (2 * S + 1) << 8)));
  }
  TESSIC_RESONATOR_STEP(_mm256_sub_epi16, _mm256_and_si256, _mm256_mullo_epi16, _mm256_mulhi_epi16, _mm256_srli_epi16,
                        _mm256_slli_epi16, _mm256_add_epi16, _mm256_set1_epi16)
};
#endif

#if defined(__AVX512BW__)
// Four lines a vector.
struct resonator_lanes4 {
  static constexpr std::size_t L = 4;
  using v = __m512i;
  __attribute__((always_inline)) static v load(const int16_t* p) noexcept { return _mm512_load_si512(p); }
  __attribute__((always_inline)) static void store(int16_t* p, v a) noexcept { _mm512_store_si512(p, a); }
  __attribute__((always_inline)) static v samples8(const int16_t* const* x, std::size_t i) noexcept {
    auto part = [&](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[k] + i)); };
    const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(part(0)), part(1), 1);
    const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(part(2)), part(3), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
  }
  template <int S>
  __attribute__((always_inline)) static v spread(v a) noexcept {
    return _mm512_shuffle_epi8(a, _mm512_set1_epi16(static_cast<int16_t>((2 * S) | (2 * S + 1) << 8)));
  }
  TESSIC_RESONATOR_STEP(_mm512_sub_epi16, _mm512_and_si512, _mm512_mullo_epi16, _mm512_mulhi_epi16, _mm512_srli_epi16,
                        _mm512_slli_epi16, _mm512_add_epi16, _mm512_set1_epi16)
};
#endif

#undef TESSIC_RESONATOR_STEP

// The kernel table's resonators8_lines for one set: the lines in groups of
// up to kVectors vectors.
template <class Ops>
__attribute__((always_inline)) inline void resonate_lines(int16_t (*const* states)[8][2],
                                                          const int16_t (*const* coefs)[8], const int16_t* const* x,
                                                          std::size_t count, std::size_t n) noexcept {
  constexpr std::size_t L = Ops::L, group = L * kVectors;
  for (std::size_t first = 0; first < count; first += group) {
    const std::size_t m = count - first < group ? count - first : group;
    switch ((m + L - 1) / L) {
      case 1: resonate_group<Ops, 1>(states + first, coefs + first, x + first, m, n); break;
      case 2: resonate_group<Ops, 2>(states + first, coefs + first, x + first, m, n); break;
      case 3: resonate_group<Ops, 3>(states + first, coefs + first, x + first, m, n); break;
      default: resonate_group<Ops, 4>(states + first, coefs + first, x + first, m, n); break;
    }
  }
}

}  // namespace
}  // namespace tessic::resonator_lanes
