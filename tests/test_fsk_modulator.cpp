// Caller-ID test signals: message bytes and checksum, character framing, and
// the FSK burst's tones, levels, timing, phase continuity and noise.
#include "signals/cid_message.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessic::synth {
namespace {

using bytes = std::vector<uint8_t>;

// Eight date digits and ten number digits make the length byte 18. The bytes before the checksum
// add up to 943, which is 0xAF modulo 256, and 0x100 - 0xAF gives the expected 0x51.
TEST(CidMessageBuilder, SdmfLayoutAndChecksum) {
  // The well-known SDMF example: 30 September 12:24 from 609 555 1212.
  const bytes m = sdmf_message("09301224", "6095551212");
  bytes want = {0x04, 18};
  for (const char ch : std::string("093012246095551212")) want.push_back(static_cast<uint8_t>(ch));
  want.push_back(0x51);
  EXPECT_EQ(m, want);
  EXPECT_TRUE(cid_checksum_ok(m));
  // Seven digits cannot hold month, day, hour and minute at two digits each, so the builder throws
  // instead of sending a short field.
  EXPECT_THROW(sdmf_message("0930122", "1"), std::invalid_argument);
}

TEST(CidMessageBuilder, MdmfParametersInOrder) {
  const bytes m = mdmf_message().date_time("01020304").number("42").number_absence('P').name("AB").name_absence('O').bytes();
  // Each parameter is a type byte, a length byte and its data, in the order of the calls. The five
  // add up to 10 + 4 + 3 + 4 + 3 = 24 bytes.
  const bytes body = {0x01, 8,   '0', '1', '0', '2', '0', '3', '0', '4', 0x02, 2, '4', '2',
                      0x04, 1,   'P', 0x07, 2,  'A', 'B', 0x08, 1,   'O'};
  // The three extra bytes are the message type, the body length and the checksum.
  ASSERT_EQ(m.size(), body.size() + 3);
  EXPECT_EQ(m[0], 0x80);
  EXPECT_EQ(m[1], body.size());
  EXPECT_EQ(bytes(m.begin() + 2, m.end() - 1), body);
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < m.size(); ++i) sum += m[i];
  EXPECT_EQ(static_cast<uint8_t>(sum + m.back()), 0);
  // A parameter's length has to fit in one byte, so 256 characters are refused by name() itself.
  EXPECT_THROW(mdmf_message().name(std::string(256, 'x')), std::invalid_argument);
  mdmf_message big;
  // Each name fits on its own, so these calls must not throw. Together they take 2 * (2 + 200) =
  // 404 bytes, too many for the one length byte of the message, which only bytes() can notice.
  for (int i = 0; i < 2; ++i) big.name(std::string(200, 'x'));
  EXPECT_THROW(big.bytes(), std::invalid_argument);
}

TEST(CidMessageBuilder, ChecksumIsTwosComplementOfTheSum) {
  struct Case { bytes in; uint8_t want; };
  // Carries beyond eight bits are dropped: 0xFF + 0x02 is 0x101, which counts as 0x01 and gives
  // 0xFF.
  const Case cases[] = {{{}, 0x00}, {{0x01}, 0xFF}, {{0x80, 0x80}, 0x00}, {{0xFF, 0x02}, 0xFF}, {{0x04, 0x12}, 0xEA}};
  for (const auto& c : cases) EXPECT_EQ(cid_checksum(c.in), c.want);
  bytes m = mdmf_message().number("5551234").bytes();
  EXPECT_TRUE(cid_checksum_ok(m));
  // Flipping one bit shifts the sum by 16, which can never be 0 modulo 256, so the check has to
  // fail.
  m[3] ^= 0x10;
  EXPECT_FALSE(cid_checksum_ok(m));
  // An empty message sums to zero but has no checksum byte, so it must be refused as a special
  // case.
  EXPECT_FALSE(cid_checksum_ok(bytes{}));
}

TEST(CidFraming, StartDataLsbFirstStop) {
  // 0x41 has bits 0 and 6 set. Sent lowest bit first between start bit 0 and stop bit 1, the ones
  // land at positions 1, 7 and 9.
  EXPECT_EQ(frame_characters(bytes{0x41}), (bytes{0, 1, 0, 0, 0, 0, 0, 1, 0, 1}));
  // Extra mark bits go between characters, not after the last.
  EXPECT_EQ(frame_characters(bytes{0xFF, 0x00}, 2),
            (bytes{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

  const bytes msg = {0x80, 0x01};
  // The seizure starts with a space bit and alternates. The whole stream is 6 + 3 + 2 * 10 + 2 =
  // 31 bits.
  const bytes bits = cid_bits(msg, {.seizure_bits = 6, .mark_bits = 3, .extra_mark_bits = 0, .trailing_mark_bits = 2});
  EXPECT_EQ(bits, (bytes{0, 1, 0, 1, 0, 1, 1, 1, 1,           // seizure, mark
                         0, 0, 0, 0, 0, 0, 0, 0, 1, 1,        // 0x80
                         0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));  // 0x01, trailing mark
}

// Zero crossings over a constant tone give its frequency.
double crossing_frequency(const signal& s) {
  // A tone crosses zero twice per cycle, hence the division by 2, and n samples span n - 1 steps,
  // so the signal needs at least two samples.
  int crossings = 0;
  for (std::size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  return crossings * kSampleRate / (2.0 * static_cast<double>(s.size() - 1));
}

TEST(FskModulator, ToneFrequencies) {
  struct Case { fsk_standard standard; uint8_t bit; double offset_pct, want_hz; };
  // The offset is a percentage of the tone: 1200 Hz plus 2 % is 1224 Hz, and 2100 Hz minus 2 % is
  // 2058 Hz.
  const Case cases[] = {
      {fsk_standard::bell202, 1, 0, 1200}, {fsk_standard::bell202, 0, 0, 2200},
      {fsk_standard::v23, 1, 0, 1300},     {fsk_standard::v23, 0, 0, 2100},
      {fsk_standard::bell202, 1, 2, 1224}, {fsk_standard::v23, 0, -2, 2058},
  };
  for (const auto& c : cases) {
    const bytes bits(1200, c.bit);  // one second
    fsk_params p;
    p.standard = c.standard;
    p.freq_offset_pct = c.offset_pct;
    // From phase 0, sample 10 of the 1200 Hz tone would fall on a zero (three half cycles), where
    // rounding decides the sign and so the count.
    p.start_phase = 0.3;
    EXPECT_NEAR(crossing_frequency(fsk_modulate(bits, p)), c.want_hz, 1.5) << c.want_hz;
  }
}

TEST(FskModulator, LevelsAndTwist) {
  struct Case { double dbm0, twist, mark_dbm0, space_dbm0; };
  // Twist is mark level minus space level, split evenly around dbm0: -10 with a twist of 10 gives
  // -10 + 5 = -5 for mark and -10 - 5 = -15 for space.
  const Case cases[] = {{-20, 0, -20, -20}, {-10, 10, -5, -15}, {-30, -6, -33, -27}};
  for (const auto& c : cases) {
    fsk_params p;
    p.dbm0 = c.dbm0;
    p.twist_db = c.twist;
    EXPECT_NEAR(power_to_dbm0(mean_square(fsk_modulate(bytes(1200, 1), p))), c.mark_dbm0, 0.02);
    EXPECT_NEAR(power_to_dbm0(mean_square(fsk_modulate(bytes(1200, 0), p))), c.space_dbm0, 0.02);
  }
}

TEST(FskModulator, PhaseIsContinuousAcrossBits) {
  // Without a phase jump, no step between samples exceeds what the space
  // tone's own slope allows.
  fsk_params p;
  p.start_phase = 1.0;
  for (const fsk_standard st : {fsk_standard::bell202, fsk_standard::v23}) {
    p.standard = st;
    for (const double rate_err : {0.0, 1.0, -1.3}) {
      p.bit_rate_error_pct = rate_err;
      bytes bits;
      // Integer division makes runs of three equal bits, 0 0 0 1 1 1, so the signal holds both
      // tones and changes between them in both directions.
      for (int i = 0; i < 600; ++i) bits.push_back(static_cast<uint8_t>((i * 7 / 3) % 2));
      const signal s = fsk_modulate(bits, p);
      const double w = 2.0 * std::numbers::pi * fsk_frequencies(st).space_hz / kSampleRate;
      // A sine of amplitude A that advances by w per sample moves at most 2A sin(w/2) in one step.
      // Space is the higher tone in both standards, so its step bounds mark too. The tiny factor
      // absorbs rounding.
      const double bound = 2.0 * dbm0_to_amplitude(p.dbm0) * std::sin(w / 2.0) * (1.0 + 1e-9);
      double worst = 0.0;
      for (std::size_t i = 1; i < s.size(); ++i) worst = std::max(worst, std::abs(s[i] - s[i - 1]));
      EXPECT_LE(worst, bound) << "rate error " << rate_err;
      // The lower limit shows that the bound is nearly reached, so a signal that is too quiet
      // cannot pass.
      EXPECT_GT(worst, 0.95 * bound);
    }
  }
}

TEST(FskModulator, PhaseAtBitBoundaryFollowsBothTones) {
  // Mark then space: at 20/3 samples per bit the boundary falls 2/3 into the
  // step from sample 6 to 7.
  fsk_params p;
  const signal s = fsk_modulate(bytes{1, 0}, p);
  const double two_pi = 2.0 * std::numbers::pi;
  // The mark bit takes exactly one turn, 1200 * 20/3 = 8000, and the remaining third of a sample
  // at 2200 Hz adds 733.3, about 1.092 turns in all. Changing tone only at sample 7 would give
  // 1.05.
  const double phase7 = two_pi * (1200.0 * (20.0 / 3.0) + 2200.0 * (7.0 - 20.0 / 3.0)) / kSampleRate;
  EXPECT_NEAR(s[7], dbm0_to_amplitude(p.dbm0) * std::sin(phase7), 1e-6);
}

TEST(FskModulator, PhaseSplitAtTheBoundaryOrSwitchedAtSamples) {
  // Mark, space, mark at 20/3 samples a bit. Split: the step holding a bit
  // boundary advances by both tones in proportion. Switched at samples: every
  // step advances by the tone of the bit holding its first sample, so in
  // phase the bits last 6 or 7 samples.
  const double two_pi = 2.0 * std::numbers::pi;
  const double m = two_pi * 1200.0 / kSampleRate, sp = two_pi * 2200.0 / kSampleRate;
  const double b1 = 20.0 / 3.0, b2 = 40.0 / 3.0;
  struct Case { bool switched; double sample_phase; std::size_t i; double want_phase; };
  const Case cases[] = {
      {false, 0.0, 7, m * b1 + sp * (7.0 - b1)},
      {false, 0.0, 14, m * b1 + sp * (b2 - b1) + m * (14.0 - b2)},
      {true, 0.0, 7, 7.0 * m},              // samples 0-6 are mark
      {true, 0.0, 14, 7.0 * m + 7.0 * sp},  // 7-13 space (13 < 40/3)
      {true, 0.0, 16, 7.0 * m + 7.0 * sp + 2.0 * m},
      {true, 0.5, 7, 7.0 * m},              // instants 0.5 .. 6.5 mark (6.5 < 20/3)
      {true, 0.5, 13, 7.0 * m + 6.0 * sp},  // 7.5 .. 12.5 space, 13.5 mark again
  };
  for (const auto& c : cases) {
    fsk_params p;
    p.switch_at_samples = c.switched;
    p.sample_phase = c.sample_phase;
    const signal s = fsk_modulate(bytes{1, 0, 1}, p);
    ASSERT_GT(s.size(), c.i);
    EXPECT_NEAR(s[c.i], dbm0_to_amplitude(p.dbm0) * std::sin(c.want_phase), 1e-6)
        << (c.switched ? "switched" : "split") << ", phase " << c.sample_phase << ", sample " << c.i;
  }
}

TEST(FskModulator, TimingSilenceAndBitRate) {
  struct Case { std::size_t bits; double rate_err_pct, lead_ms, trail_ms; std::size_t want; };
  const Case cases[] = {
      {1200, 0, 0, 0, 8000},
      {3, 0, 0, 0, 20},              // ceil(3 * 20 / 3)
      {1200, 1, 0, 0, 7921},         // ceil(8000 / 1.01)
      {1200, -1, 10, 5, 8081 + 120},  // ceil(8000 / 0.99) + 80 + 40
      {0, 0, 10, 10, 160},
  };
  for (const auto& c : cases) {
    fsk_params p;
    p.bit_rate_error_pct = c.rate_err_pct;
    p.lead_ms = c.lead_ms;
    p.trail_ms = c.trail_ms;
    // A start phase other than 0 makes the first burst sample nonzero, so the check at s[lead] can
    // tell where the silence ends.
    p.start_phase = 0.5;
    const signal s = fsk_modulate(bytes(c.bits, 1), p);
    EXPECT_EQ(s.size(), c.want) << c.bits << " bits, " << c.rate_err_pct << " %";
    // At 8000 samples per second a millisecond is 8 samples.
    const auto lead = static_cast<std::size_t>(c.lead_ms * 8);
    for (std::size_t i = 0; i < lead; ++i) ASSERT_EQ(s[i], 0.0);
    for (std::size_t i = s.size() - static_cast<std::size_t>(c.trail_ms * 8); i < s.size(); ++i) ASSERT_EQ(s[i], 0.0);
    if (c.bits > 0) {
      EXPECT_NE(s[lead], 0.0);
    }
  }
}

TEST(FskModulator, NoiseAtInBandSnrAndRandomPhase) {
  const bytes msg = mdmf_message().number("0123456789").bytes();
  fsk_params p;
  p.random_phase = true;
  p.seed = 11;
  p.lead_ms = 100;
  p.trail_ms = 100;
  // Both signals use the same seed and so the same random start phase. Only then does subtracting
  // them leave nothing but the noise.
  const signal clean = fsk_caller_id(msg, {}, p);
  p.snr_db = 10.0;
  const signal noisy = fsk_caller_id(msg, {}, p);
  ASSERT_EQ(clean.size(), noisy.size());
  signal noise(clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i) noise[i] = noisy[i] - clean[i];
  // Signal power over the burst only, noise over the whole signal.
  EXPECT_NEAR(10.0 * std::log10(mean_square(clean, 800, clean.size() - 800) / mean_square(noise)), 10.0, 0.2);
  EXPECT_NE(noise[0], 0.0);  // the silence is noisy too

  fsk_params q = p;
  q.snr_db = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fsk_caller_id(msg, {}, q), clean);  // same seed, same phase
  // Sample 800 is the first of the burst, after 100 ms of silence, so a difference there comes
  // from the start phase.
  q.seed = 12;
  EXPECT_NE(fsk_caller_id(msg, {}, q)[800], clean[800]);
}

}  // namespace
}  // namespace tessic::synth
