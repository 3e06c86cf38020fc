// The DTMF block path as steps: detect_block_fast's analysis of one block
// with the eight resonators as the eight 16-bit lanes of one vector, stepped
// two samples at a time by the owner, so that it can interleave them with
// other stages' serial chains (step2 is always inline, for a kernel set's
// file to compile with its own flags). Nothing of the detector changes until
// finish(): the scaled block and the resonator states are the run's own, so
// an owner that drops the run leaves the detector as it was.
//   dtmf_run r(det, block, off_hook, kernels);  // magnitude sums and scaling
//   for i = 0, 2, ..., 158: r.step2(i);     // resonators
//   r.finish();                             // work_block, states
//   det.decide(r.energy(), r.half(), &code, off_hook);
#pragma once

#include "src/dsp/dtmf_decoder.h"
#include "src/dsp/q15.h"
#include "src/dsp/kernels/kernel_table.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessic {

class dtmf_run {
 public:
  static constexpr std::size_t kLength = TESSIC_BLOCK_SAMPLES;

  dtmf_run(dtmf_decoder& det, const int16_t* block, bool off_hook, const kernel_table& kernels) noexcept : d_(det) {
    const dtmf_decoder::block_levels lv = dtmf_decoder::prepare_block(block, off_hook, work_, kernels);
    energy_ = lv.energy;
    half_ = lv.half;
#if defined(__SSE2__)
    c_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d_.tone_coefs));
    alignas(16) int16_t s2a[8], s1a[8];
    for (int k = 0; k < 8; ++k) {
      s2a[k] = d_.goertzel_state[k][0];
      s1a[k] = d_.goertzel_state[k][1];
    }
    s2_ = _mm_load_si128(reinterpret_cast<const __m128i*>(s2a));
    s1_ = _mm_load_si128(reinterpret_cast<const __m128i*>(s1a));
#else
    for (int k = 0; k < 8; ++k) {
      state_[k][0] = d_.goertzel_state[k][0];
      state_[k][1] = d_.goertzel_state[k][1];
    }
#endif
  }

  // Resonator steps for samples i and i + 1 (i even, in order); the two
  // states swap roles instead of being copied.
  __attribute__((always_inline)) void step2(std::size_t i) noexcept {
#if defined(__SSE2__)
    s2_ = step(_mm_set1_epi16(work_[i]), s2_, s1_);      // s2 now holds s[n]
    s1_ = step(_mm_set1_epi16(work_[i + 1]), s1_, s2_);  // s1 now holds s[n+1]
#else
    for (std::size_t n = i; n < i + 2; ++n) {
      for (int k = 0; k < 8; ++k) {
        int16_t t = cut16(work_[n] - state_[k][0]);
        t = cut16(t >> 1);
        t = cut16(t + cut16(q15_mul(d_.tone_coefs[k], state_[k][1])));
        state_[k][0] = state_[k][1];
        state_[k][1] = cut16(t << 1);
      }
    }
#endif
  }

  // The scaled block and the resonator states into the detector.
  void finish() noexcept {
    std::memcpy(d_.work_block, work_, sizeof work_);
#if defined(__SSE2__)
    alignas(16) int16_t s2a[8], s1a[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(s2a), s2_);
    _mm_store_si128(reinterpret_cast<__m128i*>(s1a), s1_);
    for (int k = 0; k < 8; ++k) {
      d_.goertzel_state[k][0] = s2a[k];
      d_.goertzel_state[k][1] = s1a[k];
    }
#else
    std::memcpy(d_.goertzel_state, state_, sizeof state_);
#endif
  }

  uint32_t energy() const noexcept { return energy_; }
  uint32_t half() const noexcept { return half_; }

 private:
#if defined(__SSE2__)
  // t = cut16(cut16(cut16(x - s2) >> 1) + cut16(q15_mul(c, s1))) << 1 per
  // lane; the low 16 bits of (c * s1) >> 15 are p = (mulhi << 1) |
  // (mullo >> 15), and with wrap-around 2 * ((u >> 1) + p) is
  // (u & ~1) + 4 * mulhi + 2 * (mullo >> 15): the same bits, with two
  // operations fewer after the products on the chain from s1 to t.
  __attribute__((always_inline)) __m128i step(__m128i xv, __m128i older, __m128i newer) const noexcept {
    const __m128i a = _mm_and_si128(_mm_sub_epi16(xv, older), _mm_set1_epi16(-2));
    const __m128i w = _mm_srli_epi16(_mm_mullo_epi16(c_, newer), 15);
    return _mm_add_epi16(_mm_add_epi16(a, _mm_slli_epi16(_mm_mulhi_epi16(c_, newer), 2)), _mm_add_epi16(w, w));
  }

#endif

  dtmf_decoder& d_;
  uint32_t energy_ = 0;
  uint32_t half_ = 0;
#if defined(__SSE2__)
  __m128i c_, s2_, s1_;
#else
  int16_t state_[8][2];
#endif
  alignas(16) int16_t work_[kLength];
};

}  // namespace tessic
