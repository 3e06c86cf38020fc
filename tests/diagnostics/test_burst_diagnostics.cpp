// Burst diagnostics against synthesised bursts of known standard, level,
// frequency offset, twist and noise.
#include "host/diagnostics/burst_diagnostics.h"

#include "signals/cid_message.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace tessic::diagnostics {
namespace {

constexpr double kLeadMs = 500.0;
constexpr double kSamplesPerBit = 8000.0 / 1200.0;
// White noise over 0-4 kHz at an SNR against the burst: in the telephone
// band (300-3400 Hz), where the SNR is measured, 3100/4000 of its power.
double band_snr(double snr_db) { return snr_db + 10.0 * std::log10(4000.0 / 3100.0); }

// The case table fills these fields by position and leaves the rest at their defaults, so a
// reordered field silently changes the cases. For example, {v23, -30.0, -2.0, 6.0, 15.0, 9} is
// level, offset, twist, SNR and then seed.
struct burst_case {
  synth::fsk_standard standard = synth::fsk_standard::bell202;
  double dbm0 = -20.0;
  double offset_pct = 0.0;
  double twist_db = 0.0;
  double snr_db = 30.0;
  uint64_t seed = 1;
};

// The four positions are sample indexes into pcm, in order of time: start of the seizure, of the
// mark, of the message, and the end of its last stop bit. They are computed from the framing, not
// measured, so they serve as the reference for the timing checks.
struct synthesised {
  std::vector<int16_t> pcm;
  burst_hints hints;
  std::size_t start = 0, mark = 0, message = 0, end = 0;
};

std::vector<uint8_t> test_message() {
  return synth::mdmf_message().date_time("12241345").number("5551234567").name("TESSIC VTOOL").bytes();
}

synthesised synthesise(const burst_case& c, const synth::cid_framing& framing = {}) {
  synth::fsk_params p;
  p.standard = c.standard;
  p.dbm0 = c.dbm0;
  p.twist_db = c.twist_db;
  p.freq_offset_pct = c.offset_pct;
  p.lead_ms = kLeadMs;
  p.trail_ms = 200.0;
  p.snr_db = c.snr_db;
  p.seed = c.seed;
  p.random_phase = true;
  const auto message = test_message();
  synthesised s;
  s.pcm = synth::to_pcm(synth::fsk_caller_id(message, framing, p));
  s.start = static_cast<std::size_t>(kLeadMs * 8);
  s.mark = s.start + static_cast<std::size_t>(framing.seizure_bits * kSamplesPerBit);
  s.message = s.mark + static_cast<std::size_t>(framing.mark_bits * kSamplesPerBit);
  s.end = s.message + static_cast<std::size_t>(static_cast<double>(message.size()) * 10 * kSamplesPerBit);
  // As the decoder reports: the notice in the block of the first start bit,
  // the last byte in the block after its stop bit.
  s.hints.carrier_sample = s.message / 160 * 160;
  s.hints.last_byte_sample = (s.end / 160 + 1) * 160;
  s.hints.first_ring_sample = 0;
  s.hints.last_byte = message.back();
  return s;
}

// The accuracy the diagnostics promise (docs/quality.md), over the range the
// decoder accepts: frequency within 2 Hz, level and twist within 0.5 dB, SNR
// (in the telephone band) within 1.5 dB up to 30 dB; the timing within a few
// milliseconds.
TEST(BurstDiagnostics, KnownBurstsAreMeasured) {
  using synth::fsk_standard;
  const struct {
    const char* name;
    burst_case c;
  } cases[] = {
      {"bell202 nominal", {}},
      {"v23 nominal", {fsk_standard::v23}},
      {"level -50 dBm0", {fsk_standard::bell202, -50.0}},
      {"level -35 dBm0", {fsk_standard::v23, -35.0}},
      {"level +3 dBm0", {fsk_standard::bell202, 3.0, 0.0, 0.0, 40.0}},
      {"offset +3 %", {fsk_standard::bell202, -20.0, 3.0}},
      {"offset -3 %", {fsk_standard::bell202, -20.0, -3.0}},
      {"v23 offset +3 %", {fsk_standard::v23, -20.0, 3.0}},
      {"v23 offset -3 %", {fsk_standard::v23, -20.0, -3.0}},
      {"twist +10 dB", {fsk_standard::bell202, -20.0, 0.0, 10.0}},
      {"twist -10 dB", {fsk_standard::bell202, -20.0, 0.0, -10.0}},
      {"v23 twist +10 dB", {fsk_standard::v23, -20.0, 0.0, 10.0}},
      {"v23 twist -10 dB", {fsk_standard::v23, -20.0, 0.0, -10.0}},
      {"snr 40 dB", {fsk_standard::bell202, -20.0, 0.0, 0.0, 40.0}},
      {"snr 20 dB", {fsk_standard::bell202, -20.0, 0.0, 0.0, 20.0}},
      {"snr 10 dB", {fsk_standard::v23, -20.0, 0.0, 0.0, 10.0}},
      {"snr 5 dB", {fsk_standard::bell202, -20.0, 0.0, 0.0, 5.0}},
      {"v23 snr 5 dB", {fsk_standard::v23, -20.0, 0.0, 0.0, 5.0}},
      {"offset, twist and noise", {fsk_standard::v23, -30.0, -2.0, 6.0, 15.0, 9}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    const auto s = synthesise(c);
    const auto d = measure_fsk_burst(s.pcm, s.hints);
    ASSERT_TRUE(d);
    const auto nominal = synth::fsk_frequencies(c.standard);
    const double shift = 1.0 + c.offset_pct / 100.0;
    EXPECT_EQ(d->standard, c.standard == fsk_standard::v23 ? fsk_kind::v23 : fsk_kind::bell202);
    ASSERT_TRUE(d->mark && d->space);
    EXPECT_NEAR(d->mark->hz, nominal.mark_hz * shift, 2.0);
    EXPECT_NEAR(d->space->hz, nominal.space_hz * shift, 2.0);
    EXPECT_NEAR(d->mark->offset_pct(), c.offset_pct, 0.2);
    ASSERT_TRUE(d->level_dbm0 && d->twist_db);
    EXPECT_NEAR(*d->level_dbm0, c.dbm0, 0.5);
    EXPECT_NEAR(*d->twist_db, c.twist_db, 0.5);
    ASSERT_TRUE(d->snr_db);
    EXPECT_NEAR(*d->snr_db, band_snr(c.snr_db), c.snr_db <= 30.0 ? 1.5 : 3.0);
    // Timing: 300 seizure bits, 180 mark bits (150 ms), the message.
    EXPECT_NEAR(static_cast<double>(d->start_sample), static_cast<double>(s.start), 40.0);
    EXPECT_NEAR(d->seizure_bits, 300.0, 8.0);
    EXPECT_NEAR(d->mark_ms, 150.0, 8.0);
    ASSERT_TRUE(d->message_ms);
    EXPECT_NEAR(*d->message_ms, (s.end - s.message) / 8.0, 8.0);
    ASSERT_TRUE(d->after_ring_ms);
    EXPECT_NEAR(*d->after_ring_ms, kLeadMs, 5.0);
  }
}

// What a real line puts before the burst does not count as noise: a DC
// offset drifting back after the line reversal, the ring, an alert tone.
// The noise is the line's noise in the telephone band, and the SNR with it.
TEST(BurstDiagnostics, NoiseIsTheTelephoneBandsBeforeTheBurst) {
  const struct {
    const char* what;
    double snr_db;
    std::function<void(synth::signal&)> before;  // over the 500 ms lead
  } cases[] = {
      {"clean lead", 35.0, [](synth::signal&) {}},
      {"DC drifting back from -6000", 35.0,
       [](synth::signal& a) {
         for (std::size_t i = 0; i < 4000; ++i) a[i] += -6000.0 * std::exp(-static_cast<double>(i) / 1500.0);
       }},
      {"a DC offset of 3000", 30.0, [](synth::signal& a) {
         for (std::size_t i = 0; i < 4000; ++i) a[i] += 3000.0;
       }},
      {"ring at 25 Hz, -3 dBm0", 35.0, [](synth::signal& a) { synth::mix(a, synth::tone(25.0, -3.0, 4000)); }},
      {"ring at 20 Hz, 0 dBm0, clipped",
       25.0, [](synth::signal& a) {
         synth::mix(a, synth::tone(20.0, 0.0, 4000));
         for (std::size_t i = 0; i < 4000; ++i) a[i] = std::clamp(a[i], -20000.0, 20000.0);
       }},
      {"an alert tone, 2130 + 2750 Hz for 100 ms", 35.0,
       [](synth::signal& a) {
         synth::mix(a, synth::tone(2130.0, -15.0, 800), 1200);
         synth::mix(a, synth::tone(2750.0, -15.0, 800), 1200);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    synth::fsk_params p;
    p.dbm0 = -20.0;
    p.lead_ms = kLeadMs;
    p.trail_ms = 200.0;
    p.random_phase = true;
    p.seed = 4;
    synth::signal a = synth::fsk_caller_id(test_message(), {}, p);
    const std::size_t burst0 = static_cast<std::size_t>(kLeadMs * 8);
    const std::size_t burst1 = a.size() - 1600;
    const double noise_dbm0 = synth::add_noise_snr(a, c.snr_db, 7, burst0, burst1);
    c.before(a);
    const auto s = synthesise({});  // for the hints: the same framing
    const auto d = measure_fsk_burst(synth::to_pcm(a), s.hints);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->noise_dbm0 && d->snr_db);
    EXPECT_NEAR(*d->noise_dbm0, noise_dbm0 - 10.0 * std::log10(4000.0 / 3100.0), 1.0);
    EXPECT_NEAR(*d->snr_db, band_snr(c.snr_db), 1.5);
  }
}

// The message runs from the first start bit to the last stop bit, whatever
// mark follows it or lies between the characters, and whatever the last
// byte's bits are.
TEST(BurstDiagnostics, MessageEndsWithTheLastStopBit) {
  const struct {
    const char* what;
    int trailing_mark_bits, extra_mark_bits;
    uint8_t last_byte;  // put in place of the checksum
    double snr_db;
  } cases[] = {
      {"no mark after it", 0, 0, 0x3c, 30.0},
      {"10 ms of mark after it", 12, 0, 0x3c, 30.0},
      {"20 ms of mark after it", 24, 0, 0x3c, 30.0},
      {"50 ms of mark after it", 60, 0, 0x3c, 30.0},
      {"a last byte of marks but its start bit", 24, 0, 0xff, 30.0},
      {"a last byte of spaces", 24, 0, 0x00, 30.0},
      {"a last byte ending in a space", 24, 0, 0x7f, 30.0},
      {"mark between the characters", 24, 2, 0x3c, 30.0},
      {"10 dB SNR", 24, 0, 0x3c, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto message = test_message();
    message.back() = c.last_byte;
    synth::fsk_params p;
    p.dbm0 = -20.0;
    p.lead_ms = kLeadMs;
    p.trail_ms = 200.0;
    p.snr_db = c.snr_db;
    p.random_phase = true;
    p.seed = 6;
    synth::cid_framing framing;
    framing.trailing_mark_bits = c.trailing_mark_bits;
    framing.extra_mark_bits = c.extra_mark_bits;
    const auto pcm = synth::to_pcm(synth::fsk_caller_id(message, framing, p));
    const double bits = static_cast<double>(message.size()) * 10.0 +
                        static_cast<double>((message.size() - 1) * static_cast<std::size_t>(c.extra_mark_bits));
    const auto first = static_cast<std::size_t>(kLeadMs * 8 + 480 * kSamplesPerBit);
    const auto last = static_cast<std::size_t>(static_cast<double>(first) + bits * kSamplesPerBit);
    const burst_hints hints{first / 160 * 160, (last / 160 + 1) * 160, 0, c.last_byte};
    const auto d = measure_fsk_burst(pcm, hints);
    ASSERT_TRUE(d && d->message_ms);
    EXPECT_NEAR(*d->message_ms, bits / 1.2, 2.0);
  }
}

// With no seizure bits the mark starts right after the lead. The space tone, and the twist that
// needs both tones, must then be reported as absent rather than as zero.
TEST(BurstDiagnostics, WithoutSeizureOnlyTheMarkIsMeasured) {
  synth::cid_framing framing;
  framing.seizure_bits = 0;
  framing.mark_bits = 96;  // 80 ms
  burst_case c;
  c.standard = synth::fsk_standard::v23;
  c.offset_pct = 1.5;
  c.twist_db = 4.0;
  const auto s = synthesise(c, framing);
  const auto d = measure_fsk_burst(s.pcm, s.hints);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->standard, fsk_kind::v23);
  ASSERT_TRUE(d->mark);
  EXPECT_NEAR(d->mark->hz, 1300.0 * 1.015, 2.0);
  // Twist is shared evenly between the tones, the mark taking the upper half: -20 dBm0 with 4 dB
  // of twist puts the mark at -18 dBm0.
  EXPECT_NEAR(d->mark->dbm0, c.dbm0 + c.twist_db / 2, 0.5);
  EXPECT_FALSE(d->space);
  EXPECT_FALSE(d->twist_db);
  EXPECT_EQ(d->seizure_bits, 0u);
  EXPECT_NEAR(d->mark_ms, 80.0, 8.0);
}

TEST(BurstDiagnostics, NoMarkNoBurst) {
  // A carrier notice over silence, over noise, and over a tone far from either
  // mark: nothing to measure.
  std::vector<int16_t> silence(16000, 0);
  const burst_hints hints{8000, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_FALSE(measure_fsk_burst(silence, hints));
  EXPECT_FALSE(measure_fsk_burst(synth::to_pcm(synth::white_noise(16000, -20.0, 3)), hints));
  EXPECT_FALSE(measure_fsk_burst(synth::to_pcm(synth::tone(440.0, -10.0, 16000)), hints));
  // Hints past the end or at the very start.
  EXPECT_FALSE(measure_fsk_burst(silence, {1000000, 2000000, 0, 0x55}));
  EXPECT_FALSE(measure_fsk_burst(silence, {0, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(measure_fsk_burst({}, hints));
}

}  // namespace
}  // namespace tessic::diagnostics
