// Helpers of the x86 kernel sets, compiled into each set's file with that
// file's flags (internal linkage: no set's build of them is shared).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessic {
namespace {

// Low 16 bits of (a * b) >> 15 in each lane.
inline __m128i q15_mul_lo(__m128i a, __m128i b) noexcept {
  return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 1), _mm_srli_epi16(_mm_mullo_epi16(a, b), 15));
}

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
    alignas(16) int16_t padded[kMaxVectorTaps] = {};
    std::memcpy(padded, coefs, taps * sizeof(int16_t));
    const __m128i lo = _mm_set1_epi16(-16385), hi = _mm_set1_epi16(16384);
    for (std::size_t k = 0; k < kMaxVectorTaps; k += 8) {
      const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(padded + k));
      const __m128i one_product = _mm_and_si128(_mm_cmpgt_epi16(c, lo), _mm_cmpgt_epi16(hi, c));
      _mm_store_si128(reinterpret_cast<__m128i*>(doubled + k), _mm_and_si128(one_product, _mm_add_epi16(c, c)));
      // One bit per coefficient: the byte mask of the packed comparison.
      const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(one_product, one_product)) & 0xff);
      wide |= (~bits & 0xffu) << k;
    }
  }
};


}  // namespace
}  // namespace tessic
