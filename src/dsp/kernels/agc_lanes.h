// The AGC of several lines side by side, compiled into each x86 kernel set
// with that set's flags: voice_agc::process_sample over one block of each
// line, with the lines' chains in the lanes of double vectors (2 in SSE2,
// 4 in AVX2, 8 in AVX-512), up to kVectors vectors stepped together so that
// the processor overlaps their chains.
//
// One line's AGC is a serial chain of float roundings, so a line alone waits
// on the chain's latency; lanes take several lines' steps in the time of one.
// Each lane computes the plain step's operations (voice_agc::level) in the
// same order, every branch as a select between values computed both ways,
// so each lane gives the plain step's bits. Two shortcuts hold for the
// parameters the caller has checked (voice_agc::block_path_applies, and
// |out_scale| <= 1), with the reasons in voice_agc.cpp:
//  - y * N rounded to float is y * 2^-15 exactly (y is 0, at least 2^-35 in
//    magnitude, infinite or NaN), so yn needs no rounding;
//  - s * y is exact and a float when s is a power of two with
//    2^-20 <= |s| <= 1 and y a float: |s * y| <= |y| cannot overflow, and
//    a nonzero y is at least 1e-4 * 0.625 in magnitude (the gain after the
//    collapse test, times 1 or 0.625, times a sample of 1 or more), so
//    s * y is no subnormal; its rounding changes nothing.
// The saved roundings are on the serial chain (from out_power to the next
// out_power), about 15 of its cycles.
//
// A gain or out_power that is infinite or NaN is reset as the plain step
// does; under the checked conditions in_power and out_power are never NaN
// at the start (both >= 0), so no NaN payload reaches the stored state.
#pragma once

#include "src/dsp/voice_agc.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessic::agc_lanes {
namespace {

constexpr std::size_t kVectors = 4;

// Ops: the set's vector of W doubles (a GCC vector type, so that the IEEE
// operations and compares are written as in the plain step) and the
// conversions the arithmetic operators cannot express.
//   static constexpr std::size_t W;
//   using vd = double __attribute__((vector_size(8 * W)));
//   static vd round_float(vd);           // to float and back (cvtpd2ps, cvtps2pd)
//   static vd load(const int32_t*);      // W whole numbers
//   static void store(int32_t*, vd);     // W values truncated toward zero
//   static bool any(vl);                 // some lane of a compare's mask set
template <class Ops, std::size_t V>
__attribute__((always_inline)) inline void level_group(voice_agc* const* agcs, std::size_t count, int32_t* x,
                                                       std::size_t stride, std::size_t n, double fresh) noexcept {
  using vd = typename Ops::vd;
  constexpr std::size_t W = Ops::W;
  const voice_agc& params = *agcs[0];
  const double k = params.step, t = params.target, eps = params.epsilon, s = params.out_scale;
  constexpr double N = voice_agc::kNorm;

  // The lanes of lines past count hold the initial state and level zeros;
  // their results are dropped.
  vd g[V], pin[V], pout[V];
  for (std::size_t v = 0; v < V; ++v) {
    alignas(64) double gs[W], ps[W], qs[W];
    for (std::size_t l = 0; l < W; ++l) {
      const std::size_t j = v * W + l;
      gs[l] = j < count ? agcs[j]->gain : 1.0;
      ps[l] = j < count ? agcs[j]->in_power : 0.0;
      qs[l] = j < count ? agcs[j]->out_power : 0.0;
    }
    std::memcpy(&g[v], gs, sizeof gs);
    std::memcpy(&pin[v], ps, sizeof ps);
    std::memcpy(&pout[v], qs, sizeof qs);
  }
  const vd one = vd{} + 1.0, zero = vd{};

  // The plain step (voice_agc::level) in every lane, from the state before
  // the sample: for the lanes the rearranged step below cannot take.
  const auto plain = [&](vd xs, vd& g_state, vd pin_before, vd& pout_state, vd& y_out) __attribute__((always_inline)) {
    const vd xn = Ops::round_float(xs * N);
    const vd pin1 = Ops::round_float(pin_before - fresh * (pin_before - xn * xn));
    vd g1 = Ops::round_float(g_state * (1.0 + ((k * pin1) * (t - pout_state)) / (eps + pin1)));
    g1 = ((g1 < 0.0001) & (g1 > -0.0001)) ? one : g1;
    // (g1 * xs) * 1.0 is g1 * xs: the 0.625 bound as a factor.
    const vd bound = ((g1 > 20.0) | (g1 < -20.0)) ? vd{} + 0.625 : one;
    vd y = Ops::round_float((g1 * xs) * bound);
    y = s * y;  // exact (above)
    // Outside the band y * 1.0 rounded to float is y: no factor.
    const vd lift = ((pin1 < 0.1) & (pin1 > 0.000005)) ? (0.01 - pin1) * 4.0 + 1.2 : one;
    y = Ops::round_float(y * lift);
    const vd yn = y * 0x1p-15;  // float(y * N), exactly (above)
    const vd pout1 = Ops::round_float(pout_state - fresh * (pout_state - (yn * 3.0) * yn));
    // Infinite or NaN: x - x is then NaN, else zero.
    const auto bad = (g1 - g1 != 0.0) | (pout1 - pout1 != 0.0);
    g_state = bad ? one : g1;
    pout_state = bad ? zero : pout1;
    y_out = y;
  };

  // The rearranged step of the single-line block loop (agc_block.h, where
  // the error bounds are worked out), lane by lane: the gain before its
  // rounding as g + (g * c) * (t - pout) with c = (k * pin1) / (eps + pin1)
  // off the chain, the output power before its rounding as
  // pout (1 - fresh) + fresh z, both within a few double ulps of the plain
  // step's doubles, so both round to the same float unless a float
  // rounding boundary lies that close. Lanes next to a boundary, with a gain
  // outside 1e-4..20 or out_power above its bound take the plain step.
  const double keep = 1.0 - fresh, c3f = 3.0 * 0x1p-30 * fresh;
  const double pout_max = k > 0.0 ? t + 0.25 / k : HUGE_VAL;
  const double g_lo = static_cast<double>(std::bit_cast<float>(uint32_t{0x38d1b718}));  // the float after 1e-4f
  using vl = decltype(one < one);
  const auto near_midpoint = [](vd v) __attribute__((always_inline)) {
    const vl d = (std::bit_cast<vl>(v) & 0x1fffffff) - (0x10000000 - 64);
    return (d >= 0) & (d <= 128);
  };

  for (std::size_t i = 0; i < n; ++i) {
    int32_t* const row = x + i * stride;
#pragma GCC unroll 4
    for (std::size_t v = 0; v < V; ++v) {
      const vd xs = Ops::load(row + v * W);
      const vd xn = Ops::round_float(xs * N);
      const vd pin_before = pin[v];
      const vd pin1 = Ops::round_float(pin_before - fresh * (pin_before - xn * xn));
      const vd c = (k * pin1) / (eps + pin1);
      const vd lift = ((pin1 < 0.1) & (pin1 > 0.000005)) ? (0.01 - pin1) * 4.0 + 1.2 : one;
      const vd sx = s * xs;  // exact

      const vd b = g[v] + (g[v] * c) * (t - pout[v]);
      const vd gf = Ops::round_float(b);
      const vd ga = gf < 0.0 ? -gf : gf;
      vd y = Ops::round_float(gf * sx);  // = s * float(gf * x) for 1e-4 <= |gf| <= 20
      y = Ops::round_float(y * lift);
      const vd p = pout[v] * keep + (y * y) * c3f;
      // For x = 0 the output-power form is exact. An out_power that rounds
      // to infinity (p at or above the midpoint after the largest float,
      // which rounds to even: infinity) or is NaN (never below 0) takes the
      // plain step, which resets the lane: the test stays off the chain.
      const vl plain_lanes = ~((ga >= g_lo) & (ga <= 20.0)) | (pout[v] > pout_max) | near_midpoint(b) |
                             (near_midpoint(p) & (xs != 0.0)) | ~(p < 0x1.ffffffp+127);
      vd pout1 = Ops::round_float(p);
      vd g1 = gf;
      if (Ops::any(plain_lanes)) [[unlikely]] {
        vd gp = g[v], pp = pout[v], yp;
        plain(xs, gp, pin_before, pp, yp);
        g1 = plain_lanes ? gp : g1;
        pout1 = plain_lanes ? pp : pout1;
        y = plain_lanes ? yp : y;
      }
      g[v] = g1;
      pout[v] = pout1;
      pin[v] = pin1;
      // The limit and NaN as voice_agc::to_sample, then truncation.
      y = y > 32767.0 ? vd{} + 32767.0 : y;
      y = y < -32768.0 ? vd{} - 32768.0 : y;
      y = y != y ? zero : y;
      Ops::store(row + v * W, y);
    }
  }

  for (std::size_t v = 0; v < V; ++v) {
    alignas(64) double gs[W], ps[W], qs[W];
    std::memcpy(gs, &g[v], sizeof gs);
    std::memcpy(ps, &pin[v], sizeof ps);
    std::memcpy(qs, &pout[v], sizeof qs);
    for (std::size_t l = 0; l < W && v * W + l < count; ++l) {
      voice_agc& a = *agcs[v * W + l];
      a.gain = static_cast<float>(gs[l]);
      a.in_power = static_cast<float>(ps[l]);
      a.out_power = static_cast<float>(qs[l]);
    }
  }
}

// The Ops of each width, for the files compiled with the instructions they
// take.
#if defined(__SSE2__)
// Two lines a vector.
struct agc_lanes2 {
  static constexpr std::size_t W = 2;
  using vd = double __attribute__((vector_size(16)));
  __attribute__((always_inline)) static vd round_float(vd v) noexcept { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
  __attribute__((always_inline)) static vd load(const int32_t* p) noexcept {
    return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  __attribute__((always_inline)) static void store(int32_t* p, vd v) noexcept {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_cvttpd_epi32(v));
  }
  template <class VL>
  __attribute__((always_inline)) static bool any(VL m) noexcept {
    return _mm_movemask_pd(_mm_castsi128_pd(reinterpret_cast<__m128i>(m))) != 0;
  }
};
#endif

#if defined(__AVX__)
// Four lines a vector.
struct agc_lanes4 {
  static constexpr std::size_t W = 4;
  using vd = double __attribute__((vector_size(32)));
  __attribute__((always_inline)) static vd round_float(vd v) noexcept { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
  __attribute__((always_inline)) static vd load(const int32_t* p) noexcept {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  __attribute__((always_inline)) static void store(int32_t* p, vd v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvttpd_epi32(v));
  }
  template <class VL>
  __attribute__((always_inline)) static bool any(VL m) noexcept {
    return _mm256_movemask_pd(_mm256_castsi256_pd(reinterpret_cast<__m256i>(m))) != 0;
  }
};
#endif

#if defined(__AVX512F__)
// Eight lines a vector.
struct agc_lanes8 {
  static constexpr std::size_t W = 8;
  using vd = double __attribute__((vector_size(64)));
  __attribute__((always_inline)) static vd round_float(vd v) noexcept { return _mm512_cvtps_pd(_mm512_cvtpd_ps(v)); }
  __attribute__((always_inline)) static vd load(const int32_t* p) noexcept {
    return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  __attribute__((always_inline)) static void store(int32_t* p, vd v) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvttpd_epi32(v));
  }
  template <class VL>
  __attribute__((always_inline)) static bool any(VL m) noexcept {
    return _mm512_test_epi64_mask(reinterpret_cast<__m512i>(m), reinterpret_cast<__m512i>(m)) != 0;
  }
};
#endif

// Eight lines' 16-bit words, eight each, transposed in place: r[k] holds
// words 0..7 of line k before, word k of lines 0..7 after (its own inverse).
__attribute__((always_inline)) inline void transpose8(__m128i (&r)[8]) noexcept {
  __m128i a[8], b[8];
  for (int k = 0; k < 4; ++k) {
    a[2 * k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
    a[2 * k + 1] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 2; ++k) {
    b[4 * k] = _mm_unpacklo_epi32(a[4 * k], a[4 * k + 2]);
    b[4 * k + 1] = _mm_unpackhi_epi32(a[4 * k], a[4 * k + 2]);
    b[4 * k + 2] = _mm_unpacklo_epi32(a[4 * k + 1], a[4 * k + 3]);
    b[4 * k + 3] = _mm_unpackhi_epi32(a[4 * k + 1], a[4 * k + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    r[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
    r[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
  }
}

// Samples i0..i0 + 7 of lines j0..j0 + 7 into the rows of 32-bit lanes
// (sign-extended), and back (the rows then hold values within 16 bits, so
// the saturating pack keeps them as they are).
__attribute__((always_inline)) inline void tile_in(int16_t* const* blocks, std::size_t i0, int32_t* x,
                                                   std::size_t stride) noexcept {
  __m128i r[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[k] + i0));
  transpose8(r);
  for (std::size_t k = 0; k < 8; ++k) {
    __m128i* const row = reinterpret_cast<__m128i*>(x + (i0 + k) * stride);
    _mm_storeu_si128(row, _mm_srai_epi32(_mm_unpacklo_epi16(r[k], r[k]), 16));
    _mm_storeu_si128(row + 1, _mm_srai_epi32(_mm_unpackhi_epi16(r[k], r[k]), 16));
  }
}
__attribute__((always_inline)) inline void tile_out(int16_t* const* blocks, std::size_t i0, const int32_t* x,
                                                    std::size_t stride) noexcept {
  __m128i r[8];
  for (std::size_t k = 0; k < 8; ++k) {
    const __m128i* const row = reinterpret_cast<const __m128i*>(x + (i0 + k) * stride);
    r[k] = _mm_packs_epi32(_mm_loadu_si128(row), _mm_loadu_si128(row + 1));
  }
  transpose8(r);
  for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[k] + i0), r[k]);
}

// The kernel table's agc_level_lines for one set: the lines in groups of up
// to kVectors vectors, each group's blocks transposed (sample i of every line
// side by side) into 32-bit lanes and back, eight lines by eight samples at a
// time where both are whole.
template <class Ops>
__attribute__((always_inline)) inline void level_lines(voice_agc* const* agcs, int16_t* const* blocks,
                                                       std::size_t count, std::size_t n, double fresh) noexcept {
  constexpr std::size_t W = Ops::W, group = W * kVectors;
  alignas(64) int32_t x[kAgcLineSamples * group];
  for (std::size_t first = 0; first < count; first += group) {
    const std::size_t m = count - first < group ? count - first : group;
    const std::size_t vectors = (m + W - 1) / W, stride = vectors * W;
    const std::size_t m8 = m / 8 * 8, n8 = n / 8 * 8;
    for (std::size_t j = 0; j < m8; j += 8)
      for (std::size_t i = 0; i < n8; i += 8) tile_in(blocks + first + j, i, x + j, stride);
    for (std::size_t i = 0; i < n; ++i) {
      int32_t* const row = x + i * stride;
      for (std::size_t j = i < n8 ? m8 : 0; j < m; ++j) row[j] = blocks[first + j][i];
      for (std::size_t j = m; j < stride; ++j) row[j] = 0;
    }
    switch (vectors) {
      case 1: level_group<Ops, 1>(agcs + first, m, x, stride, n, fresh); break;
      case 2: level_group<Ops, 2>(agcs + first, m, x, stride, n, fresh); break;
      case 3: level_group<Ops, 3>(agcs + first, m, x, stride, n, fresh); break;
      default: level_group<Ops, 4>(agcs + first, m, x, stride, n, fresh); break;
    }
    for (std::size_t j = 0; j < m8; j += 8)
      for (std::size_t i = 0; i < n8; i += 8) tile_out(blocks + first + j, i, x + j, stride);
    for (std::size_t i = 0; i < n; ++i) {
      const int32_t* const row = x + i * stride;
      for (std::size_t j = i < n8 ? m8 : 0; j < m; ++j) blocks[first + j][i] = static_cast<int16_t>(row[j]);
    }
  }
}

}  // namespace
}  // namespace tessic::agc_lanes
