// Q15 fixed-point primitives shared by the caller-ID and DTMF decoders.
//
// A Q15 value is a signed 16-bit v standing for v / 32768. Wider results are
// cut back to 16 bits by keeping the low 16 bits (two's complement wrap, no
// saturation); C++20 defines that conversion, so cut16 is a plain cast.
#pragma once

#include <cstdint>

namespace tessic {

// Keep the low 16 bits of a wider integer as a signed value: 32768 -> -32768,
// 40000 -> -25536, -32769 -> 32767.
constexpr int16_t cut16(int32_t v) noexcept { return static_cast<int16_t>(v); }

// Q15 product: (a * b) >> 15 with sign extension, so it rounds toward minus
// infinity. Range -32767..32768; only -32768 * -32768 gives 32768, which every
// caller cuts to 16 bits (-32768).
constexpr int32_t q15_mul(int16_t a, int16_t b) noexcept {
  return (static_cast<int32_t>(a) * static_cast<int32_t>(b)) >> 15;
}

// Magnitude of a value already widened to 32 bits: -32768 gives +32768.
constexpr int32_t q15_abs(int32_t x) noexcept { return x >= 0 ? x : -x; }

// Saturating fractional division a / b in Q15, 0..32767.
// b == 0 or a == 0 gives 0; a >= b saturates to 32767; otherwise a 15-step
// restoring division. The remainder is held in 32 bits: with divisors above
// 16384 the doubled remainder reaches 32768 and more, and a 16-bit remainder
// would wrap and lose quotient bits. Held wide, the quotient is exactly
// floor(a * 32768 / b) for every 0 < a < b.
constexpr int16_t q15_div(int16_t a, int16_t b) noexcept {
  if (b == 0 || a == 0) return 0;
  if (a >= b) return 32767;
  int32_t q = 0;
  int32_t r = a;
  const int32_t d = b;
  for (int step = 0; step < 15; ++step) {
    q <<= 1;
    r <<= 1;
    if (r >= d) {
      r -= d;
      q += 1;
    }
  }
  return static_cast<int16_t>(q);
}

}  // namespace tessic
