// DTMF detector: key detection from synthesised tones, arming, confirmation,
// the individual stages with their 16-bit wrap-around, and the row threshold
// setting read by init().
#include "src/dsp/dtmf_decoder.h"
#include "src/dsp/q15.h"

#include "signals/dtmf_generator.h"
#include "signals/signal.h"
#include "src/platform/profile_text.h"
#include "tests/support/platform_env.h"
#include "tests/support/profile_sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace tessic {
namespace {

using testing::profile_sandbox;
using block = std::array<int16_t, TESSIC_BLOCK_SAMPLES>;

constexpr char kKeys[] = "0123456789ABCD*#";

block zero_block() { return block{}; }

block from_pcm(const std::vector<int16_t>& pcm, std::size_t at) {
  block b{};
  for (std::size_t i = 0; i < b.size() && at + i < pcm.size(); ++i) b[i] = pcm[at + i];
  return b;
}

// n consecutive blocks of a steady key tone; dbm0 is the column tone's level,
// twist the column level minus the row level.
std::vector<block> key_blocks(char key, int n, double dbm0 = -10.0, double twist_db = 0.0) {
  synth::dtmf_params p;
  p.dbm0 = dbm0;
  p.twist_db = twist_db;
  p.tone_ms = 20.0 * n;
  p.pause_ms = 0.0;
  const std::vector<int16_t> pcm = synth::to_pcm(synth::dtmf_key(key, p));
  std::vector<block> out;
  for (int i = 0; i < n; ++i) out.push_back(from_pcm(pcm, static_cast<std::size_t>(i) * 160));
  return out;
}

block tones_block(std::initializer_list<double> freqs, double dbm0) {
  synth::signal s = synth::silence(160);
  for (double f : freqs) synth::mix(s, synth::tone(f, dbm0, 160));
  return from_pcm(synth::to_pcm(s), 0);
}

uint32_t energy(const block& b) {
  uint32_t sum = 0;
  for (int16_t x : b) sum += static_cast<uint32_t>(std::abs(static_cast<int32_t>(x)));
  return sum;
}

// A block of key tones whose raw magnitude sum is exactly `target`.
block key_block_with_energy(char key, uint32_t target) {
  const auto f = synth::dtmf_frequencies(key);
  synth::signal s = synth::tone(f->row_hz, -10.0, 160);
  synth::mix(s, synth::tone(f->col_hz, -10.0, 160));
  double sum = 0.0;
  for (double v : s) sum += std::fabs(v);
  for (double& v : s) v *= static_cast<double>(target) / sum;
  block b = from_pcm(synth::to_pcm(s), 0);
  // Rounding leaves the sum a few counts off; move single samples by one.
  for (std::size_t i = 0; energy(b) != target; i = (i + 1) % b.size()) {
    if (b[i] == 0) continue;
    const int step = energy(b) < target ? 1 : -1;
    b[i] = static_cast<int16_t>(b[i] > 0 ? b[i] + step : b[i] - step);
  }
  return b;
}

enum class failing { none, gate, twist, peaks };

// The first test that a block fails on an armed detector, through the stages.
failing first_failing_test(const block& b) {
  dtmf_decoder t;
  t.init();
  t.pause_count = 2;
  std::copy(b.begin(), b.end(), t.work_block);
  t.normalise_block();
  for (int16_t x : t.work_block) t.goertzel_step(x);
  t.compute_powers();
  const dtmf_peaks pk = t.find_peaks();
  if (!t.check_gate(pk.row_peak, pk.col_peak)) return failing::gate;
  if (!t.check_twist(pk.row_peak, pk.col_peak)) return failing::twist;
  if (!t.check_peaks(pk.row_peak, pk.col_peak, pk.row_second, pk.col_second)) return failing::peaks;
  return failing::none;
}

class DtmfDecoder : public ::testing::Test {
 protected:
  void SetUp() override { d.init(); }

  bool feed(const block& b, bool off_hook = true) {
    digit = -1;
    return d.detect_block(b.data(), &digit, off_hook);
  }
  void arm_off_hook() {
    EXPECT_FALSE(feed(zero_block()));
    EXPECT_FALSE(feed(zero_block()));
    ASSERT_EQ(d.pause_count, 2);
  }

  profile_sandbox sandbox;  // before d: init() reads the sandboxed profile
  dtmf_decoder d;
  int16_t digit = -1;
};

TEST_F(DtmfDecoder, InitLoadsTablesAndClearsState) {
  const int16_t coefs[8] = {27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315};
  const double freqs[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(d.tone_coefs[k], coefs[k]);
    EXPECT_EQ(d.tone_coefs[k], std::lround(32768.0 * std::cos(2.0 * 3.14159265358979323846 * freqs[k] / 8000.0)));
    EXPECT_EQ(d.tone_power[k], 0);
    EXPECT_EQ(d.goertzel_state[k][0], 0);
    EXPECT_EQ(d.goertzel_state[k][1], 0);
  }
  // The key table agrees with the keypad of the signal generator.
  for (int code = 0; code < 16; ++code) {
    const auto f = synth::dtmf_frequencies(synth::dtmf_key_char(code));
    ASSERT_TRUE(f);
    const double rows[4] = {697, 770, 852, 941};
    const double cols[4] = {1209, 1336, 1477, 1633};
    EXPECT_EQ(f->row_hz, rows[d.key_table[code] >> 8]) << code;
    EXPECT_EQ(f->col_hz, cols[d.key_table[code] & 0xFF]) << code;
  }
  EXPECT_EQ(d.last_code, 16);
  EXPECT_EQ(d.pause_count, 0);
  EXPECT_EQ(d.thr_rowrel, 8192);
}

TEST_F(DtmfDecoder, EveryKeyIsReportedOnItsSecondBlock) {
  for (const char* k = kKeys; *k; ++k) {
    SCOPED_TRACE(std::string("key ") + *k);
    d.init();
    arm_off_hook();
    const auto blocks = key_blocks(*k, 2);
    EXPECT_FALSE(feed(blocks[0]));
    EXPECT_EQ(d.last_code, synth::dtmf_key_code(*k));
    EXPECT_TRUE(feed(blocks[1]));
    EXPECT_EQ(digit, synth::dtmf_key_code(*k));
    EXPECT_EQ(d.last_code, 16);
    EXPECT_EQ(d.pause_count, 0);
  }
}

TEST_F(DtmfDecoder, EveryKeyIsReportedAcrossLevels) {
  for (double level : {-5.0, -20.0, -28.0}) {
    for (const char* k = kKeys; *k; ++k) {
      SCOPED_TRACE(std::string("key ") + *k + " at " + std::to_string(level) + " dBm0");
      d.init();
      arm_off_hook();
      const auto blocks = key_blocks(*k, 2, level);
      EXPECT_FALSE(feed(blocks[0]));
      EXPECT_TRUE(feed(blocks[1]));
      EXPECT_EQ(digit, synth::dtmf_key_code(*k));
    }
  }
}

TEST_F(DtmfDecoder, OffHookTwoZeroBlocksArm) {
  EXPECT_FALSE(feed(zero_block()));
  EXPECT_EQ(d.pause_count, 1);
  EXPECT_FALSE(feed(zero_block()));
  EXPECT_EQ(d.pause_count, 2);
  EXPECT_FALSE(feed(zero_block()));
  EXPECT_EQ(d.pause_count, 2);
  EXPECT_EQ(d.last_code, 16);
}

TEST_F(DtmfDecoder, OffHookToneWithoutPauseIsNeverReported) {
  for (const block& b : key_blocks('7', 20)) EXPECT_FALSE(feed(b));
  EXPECT_EQ(d.pause_count, 0);
  // One pause block is not enough.
  EXPECT_FALSE(feed(zero_block()));
  for (const block& b : key_blocks('7', 5)) EXPECT_FALSE(feed(b));
  EXPECT_EQ(d.pause_count, 1);
  // A second pause block, not adjacent to the first, arms the detector.
  EXPECT_FALSE(feed(zero_block()));
  const auto later = key_blocks('8', 2);
  EXPECT_FALSE(feed(later[0]));
  EXPECT_TRUE(feed(later[1]));
  EXPECT_EQ(digit, 8);
}

TEST_F(DtmfDecoder, OffHookHeldKeyIsReportedOnce) {
  arm_off_hook();
  int reports = 0;
  int at = -1;
  const auto blocks = key_blocks('#', 50);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (feed(blocks[i])) {
      ++reports;
      at = static_cast<int>(i);
      EXPECT_EQ(digit, 15);
    }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(at, 1);
  // Released and pressed again after two pauses: reported again.
  arm_off_hook();
  const auto again = key_blocks('#', 2);
  EXPECT_FALSE(feed(again[0]));
  EXPECT_TRUE(feed(again[1]));
}

// Sample value in each half of a block; 400 * 80 = 32000 is a loud half.
// Halves of constant samples: 400 * 80 = 32000 makes a loud half.
block halves(int16_t first, int16_t second) {
  block b{};
  for (int i = 0; i < 80; ++i) b[i] = first;
  for (int i = 80; i < 160; ++i) b[i] = second;
  return b;
}

TEST_F(DtmfDecoder, OnHookArmsUnlessBothHalvesAreLoud) {
  struct Case {
    const char* what;
    block b;
    int32_t pause_before;
    bool armed;
  };
  const Case cases[] = {
      {"silence", zero_block(), 0, true},
      {"silence after one pause", zero_block(), 1, true},
      {"second half loud", halves(399, 400), 0, true},
      {"first half loud", halves(400, 399), 0, true},
      {"first half quiet, second at full scale", halves(-399, 32767), 0, true},
      {"both halves just loud", halves(400, 400), 0, false},
      {"both halves loud, negative", halves(-400, -400), 0, false},
      {"key tone", key_blocks('3', 1)[0], 0, false},
      {"key tone after one pause", key_blocks('3', 1)[0], 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Off hook the same block shows what the gate alone does to pause_count.
    dtmf_decoder off;
    off.init();
    off.pause_count = c.pause_before;
    off.detect_block(c.b.data(), nullptr, true);
    if (!c.armed) {
      ASSERT_LT(off.pause_count, 2);
    }

    d.init();
    d.pause_count = c.pause_before;
    EXPECT_FALSE(feed(c.b, false));
    EXPECT_EQ(d.pause_count, c.armed ? 2 : off.pause_count);
  }
}

TEST_F(DtmfDecoder, OnHookLoudKeyNeedsOneQuietHalf) {
  // Both halves of a key block at -10 dBm0 are loud, so key blocks alone
  // never arm the detector on hook.
  for (const block& b : key_blocks('3', 6)) EXPECT_FALSE(feed(b, false));
  EXPECT_EQ(d.pause_count, 0);
  // One silent block on hook arms at once (no second pause needed).
  EXPECT_FALSE(feed(zero_block(), false));
  EXPECT_EQ(d.pause_count, 2);
  const auto blocks = key_blocks('3', 2);
  EXPECT_FALSE(feed(blocks[0], false));
  EXPECT_TRUE(feed(blocks[1], false));
  EXPECT_EQ(digit, 3);

  // A key starting in the middle of a block: the quiet first half arms it,
  // the block already passes the tests, and the next block reports.
  d.init();
  for (const block& b : key_blocks('3', 3)) EXPECT_FALSE(feed(b, false));
  synth::dtmf_params p;
  p.tone_ms = 60.0;
  p.pause_ms = 0.0;
  synth::signal s = synth::silence(80);
  synth::append(s, synth::dtmf_key('C', p));
  const std::vector<int16_t> pcm = synth::to_pcm(s);
  EXPECT_FALSE(feed(from_pcm(pcm, 0), false));
  EXPECT_EQ(d.pause_count, 2);
  EXPECT_EQ(d.last_code, 12);
  EXPECT_TRUE(feed(from_pcm(pcm, 160), false));
  EXPECT_EQ(digit, 12);
}

TEST_F(DtmfDecoder, ConfirmationEnergyMustExceed80000) {
  struct Case {
    uint32_t energy;
    bool reported;
  };
  const Case cases[] = {{80000, false}, {80001, true}, {79000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.energy);
    d.init();
    arm_off_hook();
    const block confirming = key_block_with_energy('9', c.energy);
    ASSERT_EQ(energy(confirming), c.energy);
    EXPECT_FALSE(feed(key_blocks('9', 1)[0]));
    EXPECT_EQ(feed(confirming), c.reported);
    if (!c.reported) {
      // The code stays pending; the next loud block of it reports.
      EXPECT_EQ(d.last_code, 9);
      EXPECT_EQ(d.pause_count, 2);
      EXPECT_TRUE(feed(key_block_with_energy('9', 80001)));
      EXPECT_EQ(digit, 9);
    }
  }
}

TEST_F(DtmfDecoder, NullDigitStillConfirms) {
  arm_off_hook();
  const auto blocks = key_blocks('D', 2);
  EXPECT_FALSE(d.detect_block(blocks[0].data(), nullptr, true));
  EXPECT_TRUE(d.detect_block(blocks[1].data(), nullptr, true));
  EXPECT_EQ(d.last_code, 16);
  EXPECT_EQ(d.pause_count, 0);
}

TEST_F(DtmfDecoder, DigitIsWrittenOnlyOnReport) {
  arm_off_hook();
  digit = 123;
  EXPECT_FALSE(d.detect_block(key_blocks('1', 1)[0].data(), &digit, true));
  EXPECT_EQ(digit, 123);
}

TEST_F(DtmfDecoder, DifferentConsecutiveCodesReportNothing) {
  arm_off_hook();
  EXPECT_FALSE(feed(key_blocks('1', 1)[0]));
  EXPECT_EQ(d.last_code, 1);
  const auto two = key_blocks('2', 2);
  EXPECT_FALSE(feed(two[0]));
  EXPECT_EQ(d.last_code, 2);
  EXPECT_TRUE(feed(two[1]));
  EXPECT_EQ(digit, 2);
}

TEST_F(DtmfDecoder, FailingBlockBreaksAPair) {
  struct Case {
    const char* what;
    block b;
    failing fails;
  };
  const Case cases[] = {
      {"silence", zero_block(), failing::gate},
      {"row tone only", tones_block({770}, -10), failing::gate},
      {"key with a column tone 10 dB down", key_blocks('5', 1, -20.0, -10.0)[0], failing::twist},
      {"key with a row tone 10 dB down", key_blocks('5', 1, -10.0, 10.0)[0], failing::twist},
      {"key plus a second row tone", tones_block({770, 852, 1336}, -10), failing::peaks},
      {"key plus a second column tone", tones_block({770, 1209, 1336}, -10), failing::peaks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(first_failing_test(c.b), c.fails);
    d.init();
    arm_off_hook();
    const auto five = key_blocks('5', 3);
    ASSERT_EQ(first_failing_test(five[0]), failing::none);
    EXPECT_FALSE(feed(five[0]));
    EXPECT_FALSE(feed(c.b));
    EXPECT_EQ(d.last_code, 16);
    EXPECT_EQ(d.pause_count, 2);
    EXPECT_FALSE(feed(five[1]));
    EXPECT_EQ(d.last_code, 5);
    EXPECT_TRUE(feed(five[2]));
  }
}

TEST_F(DtmfDecoder, BlockIsNotChanged) {
  arm_off_hook();
  const block b = key_blocks('6', 1, 0.0)[0];
  const block copy = b;
  d.detect_block(b.data(), &digit, true);
  EXPECT_EQ(b, copy);
}

TEST_F(DtmfDecoder, NothingCarriesOverBetweenBlocks) {
  // The same block gives the same powers whatever came before it.
  const block b = key_blocks('0', 1)[0];
  feed(b);
  const std::vector<int16_t> first(d.tone_power, d.tone_power + 8);
  feed(tones_block({941, 1633}, 0.0));
  feed(b);
  EXPECT_EQ(std::vector<int16_t>(d.tone_power, d.tone_power + 8), first);
  for (auto& s : d.goertzel_state) EXPECT_TRUE(s[0] == 0 && s[1] == 0);
}

TEST_F(DtmfDecoder, NormaliseScalesAboveMagnitudeSum5120) {
  // 160 samples of +-32 give a magnitude sum of 5120; one sample one larger
  // makes 5121. Scale 32767/32768 moves positive samples down by one and
  // leaves negative ones (the product rounds toward minus infinity).
  block b{};
  for (int i = 0; i < 160; ++i) b[i] = i % 2 ? -32 : 32;
  std::copy(b.begin(), b.end(), d.work_block);
  d.normalise_block();
  EXPECT_TRUE(std::equal(b.begin(), b.end(), d.work_block));

  b[0] = 33;  // 5121
  std::copy(b.begin(), b.end(), d.work_block);
  d.normalise_block();
  EXPECT_EQ(d.work_block[0], 32);
  EXPECT_EQ(d.work_block[1], -32);
  EXPECT_EQ(d.work_block[2], 31);
  for (int i = 0; i < 160; ++i) EXPECT_EQ(d.work_block[i], cut16(q15_mul(32767, b[i])));

  // Magnitude sums and the expected scale factor.
  struct Case {
    int16_t value;  // every sample
    int16_t want;
  };
  const Case cases[] = {
      {33, 32},          // 5280 >> 8 = 20: scale 32767
      {34, 32},          // 5440 >> 8 = 21: scale 31207, 34 * 31207 >> 15 = 32
      {32767, 31},       // d = 20479: scale 32
      {-32768, -32},     // d = 20480: scale 32 exactly
      {29491, 31},       // d = 18432: scale 35 (a 16-bit remainder would give 32)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (int16_t& x : d.work_block) x = c.value;
    d.normalise_block();
    EXPECT_EQ(d.work_block[0], c.want);
  }
}

TEST_F(DtmfDecoder, GoertzelStepDropsLowestBitAndWraps) {
  d.goertzel_step(1000);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(d.goertzel_state[k][0], 0);
    EXPECT_EQ(d.goertzel_state[k][1], 1000);
  }
  d.goertzel_step(0);
  // t = (0 - 0) >> 1 + q15_mul(27980, 1000) = 853, doubled.
  EXPECT_EQ(d.goertzel_state[0][0], 1000);
  EXPECT_EQ(d.goertzel_state[0][1], 1706);
  // 9315 * 1000 >> 15 = 284.
  EXPECT_EQ(d.goertzel_state[7][1], 568);

  d.init();
  d.goertzel_step(1);  // (1 >> 1) << 1 = 0
  EXPECT_EQ(d.goertzel_state[0][1], 0);
  d.goertzel_step(-1);  // -1 >> 1 = -1, doubled -2
  EXPECT_EQ(d.goertzel_state[0][1], -2);

  // 32767 - (-32768) wraps to -1 before the halving.
  d.init();
  d.goertzel_state[0][0] = -32768;
  d.goertzel_state[0][1] = 0;
  d.goertzel_step(32767);
  EXPECT_EQ(d.goertzel_state[0][0], 0);
  EXPECT_EQ(d.goertzel_state[0][1], -2);
  // Doubling wraps: (0 >> 1) + q15_mul(27980, 30000) = 25616, doubled 51232 -> -14304.
  d.init();
  d.goertzel_state[0][1] = 30000;
  d.goertzel_step(0);
  EXPECT_EQ(d.goertzel_state[0][1], -14304);
}

TEST_F(DtmfDecoder, ComputePowersWrapsAndClearsState) {
  d.goertzel_state[0][0] = 0;
  d.goertzel_state[0][1] = 1000;
  // -32768 * -32768 products wrap: 0 after the sum, 27980 after subtracting
  // the cut cross term, and 55960 wraps to -9576 when doubled.
  d.goertzel_state[1][0] = -32768;
  d.goertzel_state[1][1] = -32768;
  d.goertzel_state[2][0] = 100;
  d.goertzel_state[2][1] = 200;
  d.compute_powers();
  EXPECT_EQ(d.tone_power[0], 30);  // (1000^2 >> 15 = 30) >> 1 << 1
  EXPECT_EQ(d.tone_power[1], 26956 * 2 - 65536);  // c = 26956 for 770 Hz
  // (0 + 1) >> 1 = 0; q15_mul(q15_mul(200, 100) = 0, c) = 0.
  EXPECT_EQ(d.tone_power[2], 0);
  for (int k = 3; k < 8; ++k) EXPECT_EQ(d.tone_power[k], 0);
  for (auto& s : d.goertzel_state) EXPECT_TRUE(s[0] == 0 && s[1] == 0);
}

TEST_F(DtmfDecoder, PowersFollowTheGoertzelRecursion) {
  // Each tone alone, at a few levels: the 16-bit powers agree with a double
  // precision Goertzel over the same normalised block, and the tone's own
  // resonator is the strongest of its group.
  const double freqs[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
  for (int k = 0; k < 8; ++k) {
    for (double level : {-3.0, -20.0}) {
      SCOPED_TRACE(std::to_string(freqs[k]) + " Hz at " + std::to_string(level));
      const block b = tones_block({freqs[k]}, level);
      std::copy(b.begin(), b.end(), d.work_block);
      d.normalise_block();
      double s1 = 0.0, s2 = 0.0;
      const double c = d.tone_coefs[k] / 32768.0;
      for (int16_t x : d.work_block) {
        const double s = x - s2 + 2.0 * c * s1;
        s2 = s1;
        s1 = s;
      }
      const double want = (s1 * s1 + s2 * s2 - 2.0 * c * s1 * s2) / 32768.0;
      for (int16_t x : d.work_block) d.goertzel_step(x);
      d.compute_powers();
      EXPECT_NEAR(d.tone_power[k], want, 0.03 * want + 4.0);
      const int group = k < 4 ? 0 : 4;
      for (int j = group; j < group + 4; ++j)
        if (j != k) {
          EXPECT_LT(d.tone_power[j], d.tone_power[k]);
        }
    }
  }
}

TEST_F(DtmfDecoder, FindPeaksOrderAndTies) {
  struct Case {
    int16_t p[4];
    int16_t peak, second;
    int32_t index;
  };
  const Case cases[] = {
      {{9, 5, 7, 3}, 9, 7, 0},     {{9, 5, 1, 1}, 9, 5, 0},  {{1, 9, 2, 0}, 9, 2, 1},
      {{1, 9, 0, 0}, 9, 1, 1},     {{0, 0, 0, 9}, 9, 0, 3},  {{5, 9, 9, 1}, 9, 9, 1},
      {{9, 9, 1, 1}, 9, 9, 0},     {{4, 4, 4, 4}, 4, 4, 0},  {{-5, -9, -7, -6}, -5, -6, 0},
      {{-9, 3, 2, 1}, 3, 2, 1},    {{7, 7, 8, 1}, 8, 7, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int16_t>(c.p, c.p + 4)));
    for (int i = 0; i < 4; ++i) {
      d.tone_power[i] = c.p[i];
      d.tone_power[4 + i] = static_cast<int16_t>(c.p[3 - i]);  // columns reversed
    }
    const dtmf_peaks pk = d.find_peaks();
    EXPECT_EQ(pk.row_peak, c.peak);
    EXPECT_EQ(pk.row_second, c.second);
    EXPECT_EQ(pk.row_index, c.index);
    EXPECT_EQ(pk.col_peak, c.peak);
  }
  // Columns on their own.
  const int16_t cols[4] = {3, 8, 8, 2};
  for (int i = 0; i < 4; ++i) d.tone_power[4 + i] = cols[i];
  const dtmf_peaks pk = d.find_peaks();
  EXPECT_EQ(pk.col_peak, 8);
  EXPECT_EQ(pk.col_second, 8);
  EXPECT_EQ(pk.col_index, 1);
}

TEST_F(DtmfDecoder, CheckGate) {
  struct Case {
    int32_t pause_before;
    int16_t rp, cp;
    bool pass;
    int32_t pause_after;
  };
  const Case cases[] = {
      {2, 51, 260, true, 2},    {2, 260, 51, true, 2},   {2, 51, 259, false, 2}, {2, 50, 1000, false, 2},
      {2, 1000, 50, false, 2},  {2, -5, 1000, false, 2}, {0, 50, 1000, false, 1}, {0, 0, 0, false, 1},
      {1, 10, 10, false, 2},    {0, 51, 1000, false, 0}, {1, 1000, 1000, false, 1},
      {2, 32767, 32767, true, 2},  // the sum is taken in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pause_before) + ": " + std::to_string(c.rp) + ", " + std::to_string(c.cp));
    d.pause_count = c.pause_before;
    EXPECT_EQ(d.check_gate(c.rp, c.cp), c.pass);
    EXPECT_EQ(d.pause_count, c.pause_after);
  }
}

TEST_F(DtmfDecoder, CheckTwist) {
  struct Case {
    int16_t rp, cp;
    bool pass;
  };
  // q15_mul(3932, 1000) = 119: the weaker peak must exceed it.
  const Case cases[] = {
      {100, 100, true}, {1, 1, true},     {0, 0, false},     {1000, 120, true},  {1000, 119, false},
      {120, 1000, true}, {119, 1000, false}, {32767, 3932, true}, {32767, 3931, false},
  };
  for (const Case& c : cases) EXPECT_EQ(d.check_twist(c.rp, c.cp), c.pass) << c.rp << ", " << c.cp;
}

TEST_F(DtmfDecoder, CheckPeaks) {
  struct Case {
    int16_t thr, rp, cp, r2, c2;
    bool pass;
  };
  // q15_mul(8192, 1000) = 250, q15_mul(3276, 1000) = 99.
  const Case cases[] = {
      {8192, 1000, 1000, 250, 99, true},   {8192, 1000, 1000, 251, 99, false},
      {8192, 1000, 1000, 250, 100, false}, {8192, 1000, 1000, 1000, 0, false},  // equal row tones
      {8192, 1000, 1000, 0, 1000, false},  // equal column tones
      {32764, 1000, 1000, 999, 0, true},   {32764, 1000, 1000, 1000, 0, false},
      {3276, 1000, 1000, 99, 99, true},    {3276, 1000, 1000, 100, 0, false},
  };
  for (const Case& c : cases) {
    d.thr_rowrel = c.thr;
    EXPECT_EQ(d.check_peaks(c.rp, c.cp, c.r2, c.c2), c.pass)
        << c.thr << ": " << c.rp << " " << c.cp << " " << c.r2 << " " << c.c2;
  }
}

TEST_F(DtmfDecoder, EqualRowTonesNeverPass) {
  // Equal powers from find_peaks: the runner-up equals the peak.
  for (int16_t thr : {int16_t{3276}, int16_t{8192}, int16_t{32764}}) {
    d.thr_rowrel = thr;
    const int16_t powers[8] = {0, 800, 0, 800, 900, 0, 0, 0};
    std::copy(powers, powers + 8, d.tone_power);
    dtmf_peaks pk = d.find_peaks();
    EXPECT_EQ(pk.row_peak, pk.row_second);
    EXPECT_FALSE(d.check_peaks(pk.row_peak, pk.col_peak, pk.row_second, pk.col_second));
    const int16_t cols[8] = {900, 0, 0, 0, 0, 800, 800, 0};
    std::copy(cols, cols + 8, d.tone_power);
    pk = d.find_peaks();
    EXPECT_FALSE(d.check_peaks(pk.row_peak, pk.col_peak, pk.row_second, pk.col_second));
  }
}

TEST(DtmfDecoderLifetime, DestroyWithoutInit) {
  // Construction sets nothing; destruction must not need init().
  auto* p = new dtmf_decoder;
  delete p;
  dtmf_decoder local;
  (void)local;
}

// --- The row threshold setting --------------------------------------------

struct SettingCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file
  int16_t thr_rowrel;
  std::optional<std::string> file_after;  // nullopt: unchanged
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class DtmfSetting : public ::testing::TestWithParam<SettingCase> {
 protected:
  profile_sandbox sandbox;
};

TEST_P(DtmfSetting, InitReadsAndRepairsTheSetting) {
  const SettingCase& c = GetParam();
  if (c.file) profile_sandbox::write(sandbox.ini(), *c.file);
  dtmf_decoder d;
  d.init();
  EXPECT_EQ(d.thr_rowrel, c.thr_rowrel);
  const std::optional<std::string> after = profile_sandbox::read(sandbox.ini());
#ifdef _WIN32
  // WritePrivateProfileStringA lays the file out itself (CR LF, its own
  // spacing): an untouched file keeps its bytes, a repaired one must read as
  // the expected text does, setting and neighbouring keys alike.
  if (!c.file_after) {
    EXPECT_EQ(after, c.file);
    return;
  }
  ASSERT_TRUE(after);
  const std::pair<const char*, const char*> keys[] = {
      {"device", "dtmf_thr_rowrel"}, {"device", "mode"}, {"other", "x"}, {"a", "k"}};
  for (const auto& [section, key] : keys)
    EXPECT_EQ(platform::profile_text_get_int(*after, section, key, -1),
              platform::profile_text_get_int(*c.file_after, section, key, -1))
        << section << "/" << key << " in " << ::testing::PrintToString(*after);
#else
  EXPECT_EQ(after, c.file_after ? c.file_after : c.file);
#endif
}

const SettingCase kSettingCases[] = {
    {"missing_file", std::nullopt, 8192, "[device]\ndtmf_thr_rowrel=2500\n"},
    {"empty_file", "", 8192, "[device]\ndtmf_thr_rowrel=2500\n"},
    {"missing_section", "; comment\n[other]\nx=1\n", 8192, "; comment\n[other]\nx=1\n[device]\ndtmf_thr_rowrel=2500\n"},
    {"missing_key", "[device]\nmode=3\n\n[b]\n", 8192, "[device]\nmode=3\ndtmf_thr_rowrel=2500\n\n[b]\n"},
    {"setting_999_replaced", "[a]\nk=1\n[device]\ndtmf_thr_rowrel = 999 \n; keep\n", 8192,
     "[a]\nk=1\n[device]\ndtmf_thr_rowrel = 2500 \n; keep\n"},
    {"negative_replaced", "[device]\ndtmf_thr_rowrel=-3000\n", 8192, "[device]\ndtmf_thr_rowrel=2500\n"},
    {"garbage_value_replaced", "[device]\ndtmf_thr_rowrel=abc\n", 8192, "[device]\ndtmf_thr_rowrel=2500\n"},
    {"empty_value_replaced", "[device]\ndtmf_thr_rowrel=\n", 8192, "[device]\ndtmf_thr_rowrel=2500\n"},
    {"setting_1000_kept", "[device]\r\ndtmf_thr_rowrel=1000\r\n", 3276, std::nullopt},
    {"setting_2500", "[device]\ndtmf_thr_rowrel=2500\n", 8192, std::nullopt},
    {"setting_5000", "[device]\ndtmf_thr_rowrel=5000\n", 16384, std::nullopt},
    {"setting_9999", "[device]\ndtmf_thr_rowrel=9999\n", 32764, std::nullopt},
    {"names_any_case_and_spaced", "  [ DEVICE ]  \n\tDTMF_Thr_RowRel\t=\t4000  \n", 13107, std::nullopt},
    {"leading_digits", "[device]\ndtmf_thr_rowrel=3000 ; tuned\n", 9830, std::nullopt},
    // 10000 and above clamp to 9999 for the run; the file stays as it is.
    {"setting_10000_clamped", "[device]\ndtmf_thr_rowrel=10000\n", 32764, std::nullopt},
    {"setting_70000_not_wrapped", "[device]\ndtmf_thr_rowrel=70000\n", 32764, std::nullopt},
    {"setting_100000_clamped", "[device]\ndtmf_thr_rowrel=100000\n", 32764, std::nullopt},
    {"huge_clamped", "[device]\ndtmf_thr_rowrel=99999999999999999999\n", 32764, std::nullopt},
    {"binary_garbage", std::string("\x01\xff\0[dev\n\x7f=\xfe\n", 12), 8192,
     std::string("\x01\xff\0[dev\n\x7f=\xfe\n", 12) + "[device]\ndtmf_thr_rowrel=2500\n"},
};

INSTANTIATE_TEST_SUITE_P(Profile, DtmfSetting, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& i) { return std::string(i.param.name); });

TEST(DtmfSettingFailures, UnusableProfileGivesTheDefault) {
  profile_sandbox sandbox;
  // A folder where the file should be: nothing can be read or written.
  std::filesystem::create_directories(sandbox.ini());
  dtmf_decoder d;
  EXPECT_NO_THROW(d.init());
  EXPECT_EQ(d.thr_rowrel, 8192);
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.ini()));

#ifndef _WIN32  // the location can be moved only on POSIX
  // A file inside a folder that does not exist: the folder is not created.
  const auto missing = sandbox.dir() / "no" / "such" / "tessic_vaxo.ini";
  ::setenv("TESSIC_VAXO_INI", missing.c_str(), 1);
  EXPECT_NO_THROW(d.init());
  EXPECT_EQ(d.thr_rowrel, 8192);
  EXPECT_FALSE(std::filesystem::exists(sandbox.dir() / "no"));

  // A path through a regular file.
  profile_sandbox::write(sandbox.dir() / "plain", "x");
  ::setenv("TESSIC_VAXO_INI", (sandbox.dir() / "plain" / "tessic_vaxo.ini").c_str(), 1);
  EXPECT_NO_THROW(d.init());
  EXPECT_EQ(d.thr_rowrel, 8192);
#endif
}

TEST(DtmfSettingFailures, WriteFailureRetriesOnNextInit) {
  profile_sandbox sandbox;
  std::filesystem::create_directories(sandbox.ini());
  dtmf_decoder d;
  d.init();
  std::filesystem::remove(sandbox.ini());
  d.init();
  EXPECT_EQ(profile_sandbox::read(sandbox.ini()), testing::native_text("[device]\ndtmf_thr_rowrel=2500\n"));
}

}  // namespace
}  // namespace tessic
