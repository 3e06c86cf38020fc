// Voice AGC: single samples from the initial state checked to the last bit,
// gain rules, settling, and a long mixed stream against a digest.
//
// The bit patterns and the digest below come from a separate transcription of
// the algorithm in Python, tools/voice_agc_reference.py (IEEE doubles, each
// rounding to single precision done by packing with struct '<f'), not from
// this implementation. The in_power values of the full-scale cases can be
// checked by hand: for 32767, xn = 32767/32768 exactly, xn^2 = 1 - 2^-14 +
// 2^-30 in double, so in_power = 2^-5 * xn^2 rounded to float
// = 2^-5 * (1 - 2^-14) = 0x3CFFFC00; for -32768 it is exactly 2^-5 = 0x3D000000.
#include "src/dsp/voice_agc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tessic {
namespace {

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

TEST(VoiceAgc, FieldsAndInitialState) {
  static_assert(std::is_standard_layout_v<voice_agc>);
  static_assert(sizeof(voice_agc) == 8 * sizeof(float));
  static_assert(offsetof(voice_agc, gain) == 0 * sizeof(float));
  static_assert(offsetof(voice_agc, in_power) == 1 * sizeof(float));
  static_assert(offsetof(voice_agc, out_power) == 2 * sizeof(float));
  static_assert(offsetof(voice_agc, smoothing) == 3 * sizeof(float));
  static_assert(offsetof(voice_agc, step) == 4 * sizeof(float));
  static_assert(offsetof(voice_agc, target) == 5 * sizeof(float));
  static_assert(offsetof(voice_agc, epsilon) == 6 * sizeof(float));
  static_assert(offsetof(voice_agc, out_scale) == 7 * sizeof(float));

  voice_agc agc;
  // Disturb every field, then reset must restore all eight.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bits(agc.gain), 0x3F800000u);
    EXPECT_EQ(bits(agc.in_power), 0u);
    EXPECT_EQ(bits(agc.out_power), 0u);
    EXPECT_EQ(bits(agc.smoothing), 0x3F780000u);  // 0.96875
    EXPECT_EQ(bits(agc.step), 0x3D000000u);       // 0.03125
    EXPECT_EQ(bits(agc.target), 0x3E99999Au);     // 0.300000011920928955078125
    EXPECT_EQ(bits(agc.epsilon), 0x3BA3D70Au);    // 0.004999999888241291046142578125
    EXPECT_EQ(bits(agc.out_scale), 0x3F000000u);  // 0.5
    for (int n = 0; n < 500; ++n) agc.process_sample(static_cast<int16_t>(n * 97));
    agc.smoothing = agc.step = agc.target = agc.epsilon = agc.out_scale = 7.0f;
    agc.reset();
  }
}

struct SampleCase {
  float start_gain;
  int16_t x;
  int16_t want;
  uint32_t gain, in_power, out_power;  // state after the sample, as bits
};

// From the initial state (gain possibly overridden), one sample.
TEST(VoiceAgc, SingleSamplesBitExact) {
  const SampleCase cases[] = {
      // 0 leaves the state untouched.
      {1.0f, 0, 0, 0x3F800000, 0x00000000, 0x00000000},
      // gain ~1.0080818, in_power ~0.0312481, out_power ~0.0296096.
      {1.0f, 32767, 18415, 0x3F8108D3, 0x3CFFFC00, 0x3CF28FC1},
      {1.0f, -32768, -18415, 0x3F8108D4, 0x3D000000, 0x3CF292B4},
      {1.0f, -32767, -18415, 0x3F8108D3, 0x3CFFFC00, 0x3CF28FC1},
      {1.0f, 1000, 619, 0x3F8001C7, 0x37F42400, 0x380CC2A4},
      {1.0f, 20000, 12012, 0x3F80D6E7, 0x3C3EBC20, 0x3C4E6D3E},
      {1.0f, 100, 50, 0x3F800005, 0x349C4000, 0x346A6013},
      // Truncation toward zero: 1.5 -> 1, -1.5 -> -1, 0.5 -> 0 (before conversion).
      {1.0f, 3, 1, 0x3F800000, 0x2F900000, 0x2F580000},
      {1.0f, -3, -1, 0x3F800000, 0x2F900000, 0x2F580000},
      {1.0f, 1, 0, 0x3F800000, 0x2E000000, 0x2DC00000},
      {1.0f, 2, 1, 0x3F800000, 0x2F000000, 0x2EC00000},
      // Above 20 only 0.625 of the gain is applied; the stored gain (25.00136)
      // is not cut.
      {25.0f, 1000, 9687, 0x41C802C7, 0x37F42400, 0x3C063D51},
      // Limited output, out_power (~7.2289) formed from the unlimited value.
      {25.0f, 32767, 32767, 0x41C99DCA, 0x3CFFFC00, 0x40E75321},
      // A collapsed gain restarts at exactly 1.0: same output as after reset.
      {0.00005f, 1000, 619, 0x3F800000, 0x37F42400, 0x380CBEBB},
  };
  for (const auto& c : cases) {
    voice_agc agc;
    agc.gain = c.start_gain;
    EXPECT_EQ(agc.process_sample(c.x), c.want) << "gain " << c.start_gain << ", x " << c.x;
    EXPECT_EQ(bits(agc.gain), c.gain) << "gain " << c.start_gain << ", x " << c.x;
    EXPECT_EQ(bits(agc.in_power), c.in_power) << "gain " << c.start_gain << ", x " << c.x;
    EXPECT_EQ(bits(agc.out_power), c.out_power) << "gain " << c.start_gain << ", x " << c.x;
  }
  // Readable cross-checks of the documented figures.
  voice_agc agc;
  agc.process_sample(32767);
  EXPECT_NEAR(agc.gain, 1.0080818, 1e-7);
  EXPECT_NEAR(agc.in_power, 0.0312481, 1e-7);
  EXPECT_NEAR(agc.out_power, 0.0296096, 1e-7);
  agc.reset();
  agc.gain = 25.0f;
  agc.process_sample(1000);
  EXPECT_GT(agc.gain, 25.0f);
  EXPECT_LT(agc.gain, 25.01f);
  agc.reset();
  agc.gain = 25.0f;
  agc.process_sample(32767);
  EXPECT_NEAR(agc.out_power, 7.23, 0.01);
}

// Mean magnitude of the output over the last 800 samples of a 1 s run.
struct Settled {
  double mean_abs;
  float out_power;
};
template <class Input>
Settled settle(Input input) {
  voice_agc agc;
  double sum = 0.0;
  const int total = 8000, tail = 800;
  for (int n = 0; n < total; ++n) {
    const int16_t y = agc.process_sample(input(n));
    if (n >= total - tail) sum += std::abs(static_cast<double>(y));
  }
  return {sum / tail, agc.out_power};
}

TEST(VoiceAgc, SteadyInputSettlesNearTarget) {
  // A constant passes: the loop has no high-pass element.
  const Settled constant = settle([](int) { return int16_t{1000}; });
  EXPECT_NEAR(constant.mean_abs, 10360.0, 60.0);
  EXPECT_NEAR(constant.out_power, 0.3f, 0.005f);
  // Full-scale square wave, 100 Hz.
  const Settled square = settle([](int n) { return (n / 40) % 2 ? int16_t{-32768} : int16_t{32767}; });
  EXPECT_NEAR(square.mean_abs, 10360.0, 60.0);
  EXPECT_NEAR(square.out_power, 0.3f, 0.005f);
}

// A gain that overflowed would leave the state infinite or NaN, and the line
// muted, until the next reset; the loop restarts at unity instead.
TEST(VoiceAgc, OverflowedStateRestartsAtUnity) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case { float gain, out_power; int16_t x, want; };
  const Case cases[] = {
      {inf, 0.0f, 0, 0},            // infinite gain times zero: NaN, returned as 0
      {inf, 0.0f, 1000, 32767},     // applied infinity is limited
      {-inf, 0.0f, 1000, -32768},
      {3.0e38f, 0.0f, 32767, 32767},  // finite gain, the output power overflows
      {1.0f, inf, 1000, -32768},     // Pout inf: the gain update gives -inf
      {1.0f, nan, 1000, 0},          // NaN gain applied to this sample: 0
  };
  for (const auto& c : cases) {
    voice_agc agc;
    agc.gain = c.gain;
    agc.out_power = c.out_power;
    EXPECT_EQ(agc.process_sample(c.x), c.want) << c.gain << " " << c.out_power << " " << c.x;
    EXPECT_EQ(agc.gain, 1.0f) << c.gain << " " << c.out_power << " " << c.x;
    EXPECT_EQ(agc.out_power, 0.0f) << c.gain << " " << c.out_power << " " << c.x;
    EXPECT_TRUE(std::isfinite(agc.in_power));
  }
}

// A quiet line pumps the gain up; a loud burst then drives it from sign to
// sign until it overflows. After the restart the loop levels again.
TEST(VoiceAgc, QuietLineThenBurstRecovers) {
  voice_agc agc;
  for (int n = 0; n < 8000 * 60; ++n) agc.process_sample(n % 2 ? 100 : -100);
  EXPECT_GT(agc.gain, 200.0f);
  bool restarted = false;
  double sum = 0.0;
  for (int n = 0; n < 8000; ++n) {
    const int16_t y = agc.process_sample(n % 2 ? 20000 : -20000);
    ASSERT_TRUE(std::isfinite(agc.gain) && std::isfinite(agc.out_power)) << "sample " << n;
    restarted = restarted || agc.gain == 1.0f;
    if (n >= 7200) sum += std::abs(static_cast<double>(y));
  }
  EXPECT_TRUE(restarted);
  EXPECT_NEAR(sum / 800.0, 10360.0, 60.0);
}

// 197,000 samples of LCG noise at levels from silence to full scale, with one
// reset, exercising every branch (lift band, gain above 20, collapsed gain,
// both limits, the overflow restart). The FNV-1a digest over every output and
// the three state values after every sample comes from the same independent
// transcription as the bit patterns above.
TEST(VoiceAgc, MixedStreamDigest) {
  struct Segment { int length, amplitude; bool reset_first; };
  const Segment segments[] = {
      {4000, 32767, false}, {4000, 1000, false}, {40000, 300, false}, {400, 20000, false},
      {4000, 5, false},     {4000, 0, false},    {8000, 12000, false}, {2000, 32767, false},
      {120000, 300, true},  {400, 20000, false}, {4000, 0, false},   {4000, 1000, false},
      {200, 32767, false},  {2000, 3000, false},
  };
  uint32_t lcg = 12345;
  uint64_t digest = 0xcbf29ce484222325ull;
  auto mix = [&digest](uint32_t v) { digest = (digest ^ v) * 0x100000001b3ull; };
  voice_agc agc;
  for (const auto& seg : segments) {
    if (seg.reset_first) agc.reset();
    for (int n = 0; n < seg.length; ++n) {
      lcg = lcg * 1664525u + 1013904223u;
      const int32_t r = static_cast<int32_t>(lcg >> 16);
      const int32_t x = seg.amplitude ? r % (2 * seg.amplitude + 1) - seg.amplitude : 0;
      const int16_t y = agc.process_sample(static_cast<int16_t>(x));
      mix(static_cast<uint16_t>(y));
      mix(bits(agc.gain));
      mix(bits(agc.in_power));
      mix(bits(agc.out_power));
    }
  }
  EXPECT_EQ(digest, 0x01f14077eafbb823ull);
}

}  // namespace
}  // namespace tessic
