// Q15 primitives: the documented examples and the wide-remainder division.
#include "src/dsp/q15.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tessic {
namespace {

// The value is taken modulo 65536 into the signed 16-bit range: 40000 - 65536 = -25536, and -32769
// + 65536 = 32767.
TEST(Q15, Cut16WrapsWithoutSaturating) {
  EXPECT_EQ(cut16(32768), -32768);
  EXPECT_EQ(cut16(40000), -25536);
  EXPECT_EQ(cut16(-32769), 32767);
  EXPECT_EQ(cut16(65536 + 5), 5);
}

// Products are divided by 32768 and rounded down, not towards zero: 1 * 1 gives 0, but -1 * 1
// gives -1.
TEST(Q15, MulExamples) {
  struct Case { int16_t a, b; int32_t want; };
  const Case cases[] = {
      {1, 1, 0},          {-1, 1, -1},        {1, -1, -1},
      {16384, 16384, 8192}, {32767, 32767, 32766},
      {-32768, 32767, -32767}, {-32768, -32768, 32768},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(q15_mul(c.a, c.b), c.want) << c.a << " * " << c.b;
    EXPECT_EQ(q15_mul(c.b, c.a), c.want) << "symmetric " << c.a << " * " << c.b;
  }
  // This is the one product too large for 16 bits: 32768 comes back whole and wraps only when cut.
  EXPECT_EQ(cut16(q15_mul(-32768, -32768)), -32768);
}

TEST(Q15, AbsOfMostNegativeIsPositive) {
  EXPECT_EQ(q15_abs(-32768), 32768);
  EXPECT_EQ(q15_abs(-5), 5);
  EXPECT_EQ(q15_abs(0), 0);
  EXPECT_EQ(q15_abs(32767), 32767);
}

// A zero divisor or a negative dividend gives 0, and a dividend not below the divisor gives 32767.
// Otherwise the quotient is rounded down: 1 / 3 is 32768 / 3 = 10922.67, so 10922.
TEST(Q15, DivExamples) {
  struct Case { int16_t a, b, want; };
  const Case cases[] = {
      {0, 0, 0},      {5, 0, 0},       {0, 7, 0},        {7, 7, 32767},
      {8, 7, 32767},  {1, 2, 16384},   {1, 3, 10922},    {2, 3, 21845},
      {20, 21, 31207}, {100, 16384, 200}, {-2048, 100, 0}, {-2048, 1, 0},
      {-2048, 2047, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(q15_div(c.a, c.b), c.want) << c.a << " / " << c.b;
}

// Divisors above 16384 (only the DTMF block scaling meets them, dividend 20):
// the quotient stays exact in every range where a 16-bit remainder would lose
// one or three.
TEST(Q15, DivWideDivisorsAreExact) {
  const int16_t divisors[] = {16385, 17000, 17247, 17270, 17294, 18000,
                              18205, 18300, 18432, 19000, 19276, 19400, 19456, 20480};
  for (int16_t b : divisors) {
    // 20 * 32768 is 655360, so 16385 gives 39 and 20480 gives exactly 32.
    const int32_t exact = (20 * 32768) / b;
    EXPECT_EQ(q15_div(20, b), exact) << "divisor " << b;
  }
  for (int32_t b = 21; b <= 20480; ++b)
    ASSERT_EQ(q15_div(20, static_cast<int16_t>(b)), (20 * 32768) / b) << "divisor " << b;
}

TEST(Q15, DivMatchesFloorForAllSmallDivisors) {
  // Keeping a below b avoids the 32767 limit, and a below 2048 keeps a * 32768 inside 32 bits.
  for (int32_t b = 2; b <= 16384; b += 37)
    for (int32_t a = 1; a < b && a < 2048; a += 13)
      ASSERT_EQ(q15_div(static_cast<int16_t>(a), static_cast<int16_t>(b)), (a * 32768) / b)
          << a << " / " << b;
}

}  // namespace
}  // namespace tessic
