// The AGC's block loop, compiled into each x86 kernel set with that set's
// flags: voice_agc::process_sample over a block with the same bits, for the
// parameters voice_agc::process_block has checked (the conditions and why
// they suffice are stated there).
//
// The SSE2 instructions are used on single lanes (the _sd and _ss forms)
// where they are the scalar arithmetic; the packed forms only where the lanes
// are independent samples. A double is rounded to float and widened again by
// cvtpd2ps/cvtps2pd, the same rounding as a cast. Wide selects the AVX2
// set's 256-bit form of the per-sample terms. A sample the shortcuts cannot
// take goes through voice_agc::level, the plain step.
#pragma once

#include "src/dsp/voice_agc.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tessic::agc_block {
namespace {

// _mm_set_sd(v): a double in the low lane, zero above. On x86-64 through a
// 64-bit integer move, since GCC may otherwise give the register-to-register
// vmovq form (66 0F D6) that valgrind 3.19 cannot decode, which would end the
// instruction counts of bench/callgrind_counts.sh.
__attribute__((always_inline)) inline __m128d low_lane(double v) noexcept {
#if defined(__x86_64__)
  auto bits = std::bit_cast<int64_t>(v);
  asm("" : "+r"(bits));  // keeps the value in a general register, so the move is the 6E form
  return _mm_castsi128_pd(_mm_cvtsi64_si128(bits));
#else
  return _mm_set_sd(v);
#endif
}

// A companion runs other work in the gain chain's gaps: chunk(i) before the
// chunk of samples that starts at sample i (outside the per-sample loops,
// the place for calls, which would cost the chain's registers), and (i)
// after sample i's gain step; false from it ends the block there, with the
// state left as it was. This one does nothing: the AGC alone.
struct no_companion {
  __attribute__((always_inline)) void chunk(std::size_t) const noexcept {}
  __attribute__((always_inline)) bool operator()(std::size_t) const noexcept { return true; }
};

// Returns false where the companion ended the block.
template <bool Wide, class Companion = no_companion>
__attribute__((always_inline)) inline bool level_block(voice_agc& agc, int16_t* samples, std::size_t n, double fresh,
                                                       Companion&& companion = Companion{}) noexcept {
  const double k = agc.step, t = agc.target, eps = agc.epsilon;
  const __m128d v_fresh = _mm_set1_pd(fresh), v_t = _mm_set1_pd(t);
  const __m128d one = _mm_set1_pd(1.0), inf = _mm_set_sd(HUGE_VAL);
  constexpr uint32_t g_lo_bits = 0x38d1b718;  // 1.00000004e-4f, the float after 1e-4f < 1e-4
  constexpr uint32_t g_hi_bits = 0x41a00000;  // 20.0f
  static_assert(std::bit_cast<float>(g_lo_bits) >= 0.0001 && std::bit_cast<float>(g_lo_bits - 1) < 0.0001);
  static_assert(std::bit_cast<float>(g_hi_bits) == 20.0f);
  const __m128 v_s = _mm_set1_ps(agc.out_scale), y_lo = _mm_set_ss(-32768.0f), y_hi = _mm_set_ss(32767.0f);
  __m128d g = low_lane(agc.gain), pin = low_lane(agc.in_power), pout = low_lane(agc.out_power);
  const __m128i zero = _mm_setzero_si128();
  const __m128d c30 = _mm_set1_pd(0x1p-30);
  // The baseline build's constants for the per-sample terms.
  [[maybe_unused]] const __m128d v_k = _mm_set1_pd(k), v_eps = _mm_set1_pd(eps), c001 = _mm_set1_pd(0.01),
                                 c4 = _mm_set1_pd(4.0), c12 = _mm_set1_pd(1.2), band_hi = _mm_set1_pd(0.1),
                                 band_lo = _mm_set1_pd(0.000005);

  // Chunks keep the buffers on the stack small (about 3 KB). The
  // input-power chain does not depend on the gain, so it runs one chunk
  // ahead, interleaved with the gain chain of the chunk before: two serial
  // chains side by side, which the processor overlaps. pin1 and xf have one
  // set for the chunk being levelled and one for the next.
  // Single-lane operands are read as pairs (so the load folds into the
  // instruction); the second lane is never used, but is always initialised.
  constexpr std::size_t chunk = 40;
  alignas(32) double pin1[2][chunk + 8], c[chunk + 4], lift[chunk + 4];
  alignas(16) float xf[2][chunk + 4];
  double pin_before[2];  // in_power before each set's first sample

  // Per sample, 8 at a time: s * x as float (exact), and xn * xn, which is
  // (x * x) * 2^-30 exactly (xn = x * 2^-15 exactly; x * x <= 2^30 is exact as
  // an int32 from pmaddwd of (x, 0) pairs and as a double), into pin1.
  const auto prepare = [&](int set, const int16_t* x, std::size_t m) {
    const std::size_t m8 = (m + 7) & ~std::size_t{7};
    alignas(16) int16_t tail[chunk];
    if (m8 != m) {  // a short chunk: read whole groups of 8 from a padded copy
      std::memcpy(tail, x, m * sizeof *x);
      std::memset(tail + m, 0, (m8 - m) * sizeof *x);
      x = tail;
    }
    double* const q = pin1[set];
    float* const xs = xf[set];
    q[m8] = 0.0;
    _mm_storeu_ps(xs + m8, _mm_setzero_ps());
    for (std::size_t i = 0; i < m8; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
      const __m128i lo = _mm_unpacklo_epi16(v, zero), hi = _mm_unpackhi_epi16(v, zero);
      const __m128i sq_lo = _mm_madd_epi16(lo, lo), sq_hi = _mm_madd_epi16(hi, hi);
      _mm_store_pd(q + i, _mm_mul_pd(_mm_cvtepi32_pd(sq_lo), c30));
      _mm_store_pd(q + i + 2, _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(sq_lo, sq_lo)), c30));
      _mm_store_pd(q + i + 4, _mm_mul_pd(_mm_cvtepi32_pd(sq_hi), c30));
      _mm_store_pd(q + i + 6, _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(sq_hi, sq_hi)), c30));
      _mm_store_ps(xs + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), v_s));
      _mm_store_ps(xs + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)), v_s));
    }
    pin_before[set] = _mm_cvtsd_f64(pin);
  };
  // One step of the input-power chain, in place of xn * xn.
  const auto power_step = [&](int set, std::size_t i) __attribute__((always_inline)) {
    const __m128d w = _mm_mul_sd(_mm_sub_sd(pin, _mm_loadu_pd(pin1[set] + i)), v_fresh);
    pin = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_sd(pin, w)));
    _mm_store_sd(pin1[set] + i, pin);
  };
  // One step of the gain chain, with the quotient and the output-power mix
  // rearranged to shorten the serial path; the float roundings decide every
  // stored value, and each rearranged double lies so close to the exact one
  // that the two round to the same float unless a float rounding boundary
  // lies within a few double ulps, which is checked.
  //
  // Gain: exact g1 = f(b), b = RN(RN(1 + RN(RN(tp * r) / d)) * g), with
  // tp = RN(t - pout), r = RN(k * pin1), d = RN(eps + pin1). Here
  // b' = RN(g + RN(RN(g * c) * tp)) with c = RN(r / d), computed ahead. Both
  // are within (5u |g Q| + 3u |b|) of B = g (1 + Q), Q = tp * r / d,
  // u = 2^-53, so |b - b'| <= 16 ulp(b') when |Q| <= 1/2. As
  // pin1 / (eps + pin1) < 1, |Q| <= k |tp| (1 + 3u), and with 0 <= t <= 0.25 / k
  // (checked per block) every 0 <= pout <= t + 0.25 / k gives |Q| < 1/2.
  //
  // Output power: exact pout1 = f(p), p = RN(pout + fresh * RN(z - pout)),
  // with z = 3 (y * y) 2^-30 exact (see above) and fresh = 2^-j. Here
  // p' = RN(pout (1 - fresh) + fresh z), both terms exact, so p' is the
  // exact sum P rounded once. As z, pout >= 0 and fresh <= 1/2, fresh z <= P
  // and fresh pout <= P, so the reference's extra rounding (of z - pout)
  // moves the sum by at most 2u P; with the final roundings of both,
  // |p - p'| <= 4u P <= 8 ulp(p'). For x = 0 (z = 0) p' = p
  // exactly, even in the float subnormal range; for x != 0, P >= fresh z is
  // a normal float (see the conditions in process_block).
  //
  // A double rounds to the same float as every double within 16 of its ulps
  // unless its low 29 bits (the bits below float precision) lie within
  // kNearMid of 0x10000000, the pattern of a float rounding midpoint (also
  // the overflow threshold); then, or when pout exceeds its bound, the
  // sample takes the plain step.
  constexpr uint32_t kNearMid = 64;
  const auto near_midpoint = [](__m128d v) __attribute__((always_inline)) {
    const uint32_t lo = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castpd_si128(v))) & 0x1fffffffu;
    return lo - (0x10000000u - kNearMid) <= 2 * kNearMid;
  };
  const __m128d keep = _mm_set1_pd(1.0 - fresh), pout_max = low_lane(k > 0.0 ? t + 0.25 / k : HUGE_VAL);
  const __m128d c3f = low_lane(3.0 * 0x1p-30 * fresh);
  // lifted: std::true_type where some sample of the chunk lies in the lift's
  // band, std::false_type where none does (then y * 1.0 is skipped).
  const auto gain_step = [&](auto lifted, int set, int16_t* x, std::size_t i) __attribute__((always_inline)) {
    const __m128d b = _mm_add_sd(g, _mm_mul_sd(_mm_mul_sd(g, _mm_loadu_pd(c + i)), _mm_sub_sd(v_t, pout)));
    const __m128 gf = _mm_cvtpd_ps(b);
    // 1e-4 <= |g1| <= 20 on the float's bits: positive floats order as their
    // bit patterns, infinity and NaN above 20; g_lo_bits is the smallest
    // float >= 1e-4 (the double).
    const uint32_t g_bits = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(gf))) & 0x7fffffffu;
    const bool plain_gain = g_bits - g_lo_bits > g_hi_bits - g_lo_bits || _mm_comigt_sd(pout, pout_max) || near_midpoint(b);
    __m128 yf = _mm_mul_ss(gf, _mm_loadu_ps(xf[set] + i));
    if constexpr (decltype(lifted)::value) yf = _mm_cvtpd_ps(_mm_mul_sd(_mm_cvtps_pd(yf), _mm_loadu_pd(lift + i)));
    const __m128d y = _mm_cvtps_pd(yf);
    const __m128d p = _mm_add_sd(_mm_mul_sd(pout, keep), _mm_mul_sd(_mm_mul_sd(y, y), c3f));
    if (plain_gain || near_midpoint(p)) [[unlikely]] {
      // A collapsed gain, the 0.625 bound, an infinite or NaN gain, a large
      // step or a value next to a rounding boundary: this sample takes the
      // plain step from the state before it.
      double gs = _mm_cvtsd_f64(g), pins = i ? pin1[set][i - 1] : pin_before[set], pouts = _mm_cvtsd_f64(pout);
      x[i] = voice_agc::level(x[i], gs, pins, pouts, fresh, k, t, eps, agc.out_scale);
      g = low_lane(gs);
      pout = low_lane(pouts);
      return;
    }
    pout = _mm_cvtps_pd(_mm_cvtpd_ps(p));
    g = _mm_cvtps_pd(gf);
    if (!_mm_comigt_sd(inf, pout)) [[unlikely]] {  // +inf or NaN (never below 0)
      g = one;
      pout = _mm_setzero_pd();
    }
    // y is not NaN: the limit is a clamp, then truncation toward zero.
    x[i] = static_cast<int16_t>(_mm_cvttss_si32(_mm_min_ss(_mm_max_ss(yf, y_lo), y_hi)));
  };

  std::size_t m = n < chunk ? n : chunk;
  prepare(0, samples, m);
  for (std::size_t i = 0; i < m; ++i) power_step(0, i);
  int set = 0;
  for (std::size_t done = 0; done < n; done += m, m = n - done < chunk ? n - done : chunk, set ^= 1) {
    int16_t* const x = samples + done;
    companion.chunk(done);
    // Independent per sample, two at a time: the gain update's pin1 term
    // c = RN(RN(k * pin1) / RN(eps + pin1)) and the low-level lift, 1.0
    // outside the band (y * 1.0 rounded to float is y: the same as no
    // factor). Past m the lanes hold unused values (at worst they mark a
    // chunk as lifted for nothing).
    bool banded = false;
    if constexpr (Wide) {
      // The AVX2 build: four at a time in the compiler's 256-bit vector
      // type, the same IEEE operations (no contraction). pin1 is written up
      // to a multiple of 8, so the last group reads defined values.
      using v4d = double __attribute__((vector_size(32)));
      using v4l = int64_t __attribute__((vector_size(32)));
      v4l banded4 = {0, 0, 0, 0};
      for (std::size_t i = 0; i < m; i += 4) {
        v4d p;
        std::memcpy(&p, pin1[set] + i, sizeof p);
        const v4d cv = (k * p) / (eps + p);
        const v4d l = (0.01 - p) * 4.0 + 1.2;
        const v4l in_band = (p < 0.1) & (p > 0.000005);
        const v4d lv = in_band ? l : v4d{1.0, 1.0, 1.0, 1.0};
        std::memcpy(c + i, &cv, sizeof cv);
        std::memcpy(lift + i, &lv, sizeof lv);
        banded4 |= in_band;
      }
      banded = (banded4[0] | banded4[1] | banded4[2] | banded4[3]) != 0;
    } else {
      int banded2 = 0;
#pragma GCC unroll 2
      for (std::size_t i = 0; i < m; i += 2) {
        const __m128d p = _mm_load_pd(pin1[set] + i);
        _mm_store_pd(c + i, _mm_div_pd(_mm_mul_pd(v_k, p), _mm_add_pd(v_eps, p)));
        const __m128d l = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(c001, p), c4), c12);
        const __m128d in_band = _mm_and_pd(_mm_cmplt_pd(p, band_hi), _mm_cmpgt_pd(p, band_lo));
        _mm_store_pd(lift + i, _mm_or_pd(_mm_and_pd(in_band, l), _mm_andnot_pd(in_band, one)));
        banded2 |= _mm_movemask_pd(in_band);
      }
      banded = banded2 != 0;
    }
    const std::size_t m2 = (m + 1) & ~std::size_t{1};
    c[m2] = lift[m2] = 1.0;
    // The next chunk's input power alongside this chunk's gain (a full chunk
    // unless it is the last, so it is never longer than this one).
    const std::size_t next = n - done - m < chunk ? n - done - m : chunk;
    if (next != 0) prepare(set ^ 1, x + m, next);
    // Quiet lines, pauses and loud stretches leave whole chunks outside the
    // band: their loop has three operations fewer on the serial chain. The
    // baseline build keeps one loop: with the eight registers of 32-bit x86
    // a second copy costs more instructions than it saves.
    const auto run = [&](auto lifted) __attribute__((always_inline)) {
      std::size_t i = 0;
#pragma GCC unroll 2
      for (; i < next; ++i) {
        gain_step(lifted, set, x, i);
        if (!companion(done + i)) return false;
        power_step(set ^ 1, i);
      }
#pragma GCC unroll 2
      for (; i < m; ++i) {
        gain_step(lifted, set, x, i);
        if (!companion(done + i)) return false;
      }
      return true;
    };
    if (!(banded || !Wide ? run(std::true_type{}) : run(std::false_type{}))) return false;
  }
  agc.gain = _mm_cvtss_f32(_mm_cvtpd_ps(g));
  agc.in_power = _mm_cvtss_f32(_mm_cvtpd_ps(pin));
  agc.out_power = _mm_cvtss_f32(_mm_cvtpd_ps(pout));
  return true;
}

}  // namespace
}  // namespace tessic::agc_block
