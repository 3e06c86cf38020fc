// The caller-ID discriminator section's feedback half (kernel_table's
// feedback_block) for the x86 sets, compiled into each set's file with that
// file's flags (internal linkage). The recursion is one serial chain,
//   y[j] = cut16(ff[j] + cut16(q15_mul(y[j - 1], a1)) + cut16(q15_mul(y[j - 2], a2))),
// so it runs in lane 0 of a vector register: with a1 in [-16384, 16383],
// q15_mul(y, a1) cut to 16 bits is mulhi(y, 2 * a1) (the FIR kernels'
// one-product form), and the 16-bit lane add wraps as cut16 does. The
// chain is then one product and one add a sample (no shift and no sign
// extension, which the general-register form needs); the older output's
// term, and the stores, are off the chain. Other lanes hold values never
// used.
#pragma once

#include "src/dsp/kernels/kernel_sets.h"
#include "src/dsp/kernels/x86_helpers.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace tessic {
namespace {

template <bool OneProductA2>
__attribute__((always_inline)) inline void feedback_chain(const int16_t* ff, int16_t a1, int16_t a2, int16_t* y,
                                                          std::size_t n) noexcept {
  const __m128i c1 = _mm_set1_epi16(static_cast<int16_t>(2 * a1));
  const __m128i c2 = _mm_set1_epi16(OneProductA2 ? static_cast<int16_t>(2 * a2) : a2);
  __m128i y2 = _mm_cvtsi32_si128(y[-2]), y1 = _mm_cvtsi32_si128(y[-1]);
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ff + j));
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) {
      const __m128i p2 = OneProductA2 ? _mm_mulhi_epi16(y2, c2) : q15_mul_lo(y2, c2);
      const __m128i v = _mm_add_epi16(_mm_add_epi16(f, p2), _mm_mulhi_epi16(y1, c1));
      y[j + k] = static_cast<int16_t>(_mm_cvtsi128_si32(v));
      f = _mm_srli_si128(f, 2);
      y2 = y1;
      y1 = v;
    }
  }
  if (j < n) kernels_reference::feedback_block(ff + j, a1, a2, y + j, n - j);
}

// The set's feedback_block: the vector chain where a1 allows the one-product
// form, the plain loop otherwise.
__attribute__((always_inline)) inline void feedback_block_x86(const int16_t* ff, int16_t a1, int16_t a2, int16_t* y,
                                                              std::size_t n) noexcept {
  const auto one_product = [](int16_t c) { return c >= -16384 && c <= 16383; };
  if (!one_product(a1)) return kernels_reference::feedback_block(ff, a1, a2, y, n);
  if (one_product(a2)) return feedback_chain<true>(ff, a1, a2, y, n);
  feedback_chain<false>(ff, a1, a2, y, n);
}

}  // namespace
}  // namespace tessic
