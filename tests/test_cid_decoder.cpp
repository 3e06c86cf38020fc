// Caller-ID decoder: the front-end stages with their own coefficients, the
// back half fed with demodulated samples, and whole FSK messages end to end.
#include "src/dsp/cid_decoder.h"

#include "signals/cid_message.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "src/dsp/cid_coefficients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessic {
namespace {

// Records every callback together with the number of the sample (from 1) in
// which it happened.
class recording_decoder : public cid_decoder {
 public:
  struct event {
    int64_t sample;
    int32_t value;
  };

  // The virtual call made by reset() reaches OnCidReset of this class here, so resets already
  // stands at 1 when a test starts. Tests therefore compare it with an earlier reading.
  recording_decoder() { reset(); }

  // The count goes up before the decoder runs, so a callback made during the call stores the
  // number of the current sample. feed_y enters behind the filters, feed_x at the very front.
  bool feed_y(int16_t y) {
    ++samples;
    return decode_demodulated(y);
  }
  bool feed_x(int16_t x) {
    ++samples;
    return decode_sample(x);
  }

  // data and data_at grow together: entry i of data_at is the sample in which byte i arrived.
  void OnCidData(uint8_t ch) override { data.push_back(ch), data_at.push_back(samples); }
  void OnDemodSample(int16_t) override { ++demod_calls; }
  void OnLowPassMark(int16_t dc) override { marks.push_back({samples, dc}); }
  void OnFoundCarrier(int32_t bits) override { carriers.push_back({samples, bits}); }
  void OnCidReset() override { ++resets; }

  int64_t samples = 0;
  int64_t demod_calls = 0;
  int resets = 0;
  std::vector<uint8_t> data;
  std::vector<int64_t> data_at;
  std::vector<event> marks;
  std::vector<event> carriers;
};

// ---------------------------------------------------------------- front end

TEST(CidNormalise, FirstSampleAfterReset) {
  struct Case { int16_t x, want; };
  const Case cases[] = {
      {1000, 1004}, {-1000, -1004},  // level 2023
      {1799, 1792},                  // level 2047
      {1800, 1800},                  // level 2048: unchanged
      {3000, 3000}, {15, 0}, {16, 16}, {17, 16},
  };
  // The 32-entry ring starts filled with 2056, so after 1000 the level is (31 * 2056 + 1000) / 32
  // = 2023. The wanted values below level 2048 fit a magnitude divided by 16 without remainder,
  // times 32768 / level: 62 * 32768 / 2023 = 1004. That is also why 15 gives 0 and 17 gives the
  // same as 16.
  for (const auto& c : cases) {
    recording_decoder dec;
    EXPECT_EQ(dec.normalise_level(c.x), c.want) << c.x;
  }
}

TEST(CidNormalise, AfterThirtyTwoZeros) {
  struct Case { int16_t x, want; };
  const Case cases[] = {
      {16, 32767}, {-16, -32767}, {100, 32767}, {15, 0}, {-15, 0},
      {-32768, 0},  // its 16-bit negation is -32768 again
      {32767, 32767},
  };
  for (const auto& c : cases) {
    recording_decoder dec;
    // Thirty-two zeros push out all the start entries. A following 100 then has the level 100 / 32
    // = 3, and 6 * 32768 / 3 = 65536 is limited to 32767.
    for (int i = 0; i < 32; ++i) dec.normalise_level(0);
    EXPECT_EQ(dec.normalise_level(c.x), c.want) << c.x;
  }
}

TEST(CidNormalise, SquareWaveSettles) {
  struct Case { int16_t amplitude, want; };
  const Case cases[] = {{500, 2031}, {100, 1966}};
  for (const auto& c : cases) {
    recording_decoder dec;
    for (int i = 0; i < 200; ++i) {
      const bool high = (i / 4) % 2 == 0;
      const int16_t out = dec.normalise_level(high ? c.amplitude : static_cast<int16_t>(-c.amplitude));
      // From the 32nd sample on, the ring holds nothing but the amplitude itself, so the level is
      // exact: 31 * 32768 / 500 = 2031 and 6 * 32768 / 100 = 1966.
      if (i >= 31) {
        EXPECT_EQ(out, high ? c.want : -c.want) << "amplitude " << c.amplitude << " sample " << i;
      }
    }
  }
}

TEST(CidNormalise, FullScaleNegativeLevelPassesUnchanged) {
  // 32 samples of -32768 give the mean magnitude 32768, which is above the
  // target: every sample passes as it is (a 16-bit level would read -32768).
  recording_decoder dec;
  // The first sample already lifts the level to (31 * 2056 + 32768) / 32 = 3015, above 2048, so
  // the loop can demand unchanged output from the start.
  for (int i = 0; i < 96; ++i) ASSERT_EQ(dec.normalise_level(-32768), -32768) << i;
  EXPECT_EQ(dec.normalise_level(1000), 1000);  // level 31775
  EXPECT_EQ(dec.norm_pos, 97 % 32);
}

using stage_fn = int16_t (cid_decoder::*)(int16_t);

// Coefficients are Q15 and the sum is shifted right by 15, which rounds down: 1000 * 32767 >> 15
// is 999, while -1000 gives -1000. With two taps at 30000 the result would be 59998, and in 16
// bits that becomes 59998 - 65536 = -5538. The cases pin wrapping, as opposed to saturation.
TEST(CidFilters, OwnCoefficientExamples) {
  struct Case {
    const char* what;
    stage_fn stage;
    std::vector<int16_t> coefs;  // leading coefficients, the rest 0
    std::vector<int16_t> in, want;
  };
  const Case cases[] = {
      {"input, rounds down", &cid_decoder::filter_input, {32767}, {1000}, {999}},
      {"input, negative", &cid_decoder::filter_input, {32767}, {-1000}, {-1000}},
      {"input, accumulator wraps", &cid_decoder::filter_input, {32767, 32767}, {30000, 30000}, {29999, -5538}},
      {"lowpass, rounds down", &cid_decoder::filter_lowpass, {32767}, {1000}, {999}},
      {"lowpass, accumulator wraps", &cid_decoder::filter_lowpass, {32767, 32767}, {30000, 30000}, {29999, -5538}},
  };
  for (const auto& c : cases) {
    recording_decoder dec;
    // The constructor loads the designed tables, so both are cleared before the case's few leading
    // coefficients go in. Otherwise the remaining taps would add to the second output.
    std::fill(std::begin(dec.input_coefs), std::end(dec.input_coefs), int16_t{0});
    std::fill(std::begin(dec.lowpass_coefs), std::end(dec.lowpass_coefs), int16_t{0});
    int16_t* coefs = c.stage == &cid_decoder::filter_input ? dec.input_coefs : dec.lowpass_coefs;
    std::copy(c.coefs.begin(), c.coefs.end(), coefs);
    for (std::size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ((dec.*c.stage)(c.in[i]), c.want[i]) << c.what << " #" << i;
  }
}

TEST(CidFilters, TapIndexZeroIsNewest) {
  // A single coefficient at the last tap delays an impulse by N - 1 samples.
  struct Case { stage_fn stage; int taps; };
  for (const Case c : {Case{&cid_decoder::filter_input, 31}, Case{&cid_decoder::filter_lowpass, 15}}) {
    recording_decoder dec;
    std::fill(std::begin(dec.input_coefs), std::end(dec.input_coefs), int16_t{0});
    std::fill(std::begin(dec.lowpass_coefs), std::end(dec.lowpass_coefs), int16_t{0});
    (c.taps == 31 ? dec.input_coefs : dec.lowpass_coefs)[c.taps - 1] = 16384;
    // The coefficient 16384 is one half in Q15, so the impulse of 2000 comes out as 1000, at
    // sample 30 for 31 taps and 14 for 15. The three extra samples show that it then leaves the
    // delay line.
    for (int i = 0; i < c.taps + 3; ++i) {
      const int16_t out = (dec.*c.stage)(i == 0 ? int16_t{2000} : int16_t{0});
      EXPECT_EQ(out, i == c.taps - 1 ? 1000 : 0) << c.taps << " taps, sample " << i;
    }
  }
}

TEST(CidFilters, DiscriminatorSequence) {
  recording_decoder dec;
  const int16_t coefs[5] = {16384, 0, 0, 16384, 0};
  std::copy(std::begin(coefs), std::end(coefs), dec.disc_coefs);
  std::vector<int16_t> out;
  // Half the input plus half the previous section output gives 500, 750, 875, 937, 968, 984,
  // rounded down at each step. The returned value is that output times the input 1000, shifted
  // right by 15: 500 gives 15 and 984 gives 30.
  for (int i = 0; i < 6; ++i) out.push_back(dec.discriminate(1000));
  EXPECT_EQ(out, (std::vector<int16_t>{15, 22, 26, 28, 29, 30}));
  // The section's state: three inputs, then the two latest outputs.
  EXPECT_EQ(dec.disc_delay[0], 1000);
  EXPECT_EQ(dec.disc_delay[2], 1000);
  EXPECT_EQ(dec.disc_delay[3], 984);
  EXPECT_EQ(dec.disc_delay[4], 968);
}

TEST(CidFilters, DiscriminatorUsesEveryCoefficientInOrder) {
  // Each coefficient alone picks its own state entry: b0..b2 the inputs x0..x2,
  // a1, a2 the outputs y1, y2.
  recording_decoder dec;
  const int16_t coefs[5] = {16384, 8192, 4096, 0, 0};
  std::copy(std::begin(coefs), std::end(coefs), dec.disc_coefs);
  dec.discriminate(8000);
  // The inputs all differ, so a swapped pair of coefficients would show in the sum. This call
  // leaves 16000 / 2 + 8000 / 4 = 10000, which the next one moves to disc_delay[4].
  dec.discriminate(16000);
  dec.discriminate(-32000);  // v = -16000 + 4000 + 1000 = -11000
  EXPECT_EQ(dec.disc_delay[3], -11000);
  EXPECT_EQ(dec.disc_delay[4], 8000 + 2000);
  recording_decoder fb;
  const int16_t feedback[5] = {32767, 0, 0, 0, -16384};
  std::copy(std::begin(feedback), std::end(feedback), fb.disc_coefs);
  fb.discriminate(20000);  // v = 19999
  fb.discriminate(0);      // v = 0 (y2 was 0)
  fb.discriminate(0);      // v = -16384 * 19999 >> 15 = -10000
  // Half of 19999 is -9999.5 after the sign, and the right shift takes it down to -10000. Feedback
  // terms are added as they stand, so the sign belongs to the coefficient.
  EXPECT_EQ(fb.disc_delay[3], -10000);
}

// ------------------------------------------------------------------ history

TEST(CidHistory, KeepsTheLatest512) {
  recording_decoder dec;
  // The values 0 to 512 are one more than the ring holds, so the 0 is dropped and index 0 reads
  // the oldest survivor. After 2000 samples the oldest is 2000 - 512 = 1488.
  for (int i = 0; i < 513; ++i) dec.feed_y(static_cast<int16_t>(i));
  ASSERT_EQ(dec.lowpass_history.size(), 512u);
  EXPECT_EQ(dec.lowpass_history[0], 1);
  EXPECT_EQ(dec.lowpass_history[511], 512);
  for (int i = 513; i < 2000; ++i) dec.feed_y(static_cast<int16_t>(i));
  ASSERT_EQ(dec.lowpass_history.size(), 512u);
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(dec.lowpass_history[i], static_cast<int16_t>(1488 + i));
  EXPECT_EQ(dec.demod_calls, 2000);
}

TEST(CidHistory, EstimateAveragesTheOldest) {
  struct Case {
    const char* what;
    std::vector<int16_t> values;  // pushed oldest first
    bool estimated;
    int16_t want;
  };
  std::vector<int16_t> ramp(600);
  for (int i = 0; i < 600; ++i) ramp[i] = static_cast<int16_t>(i);
  std::vector<int16_t> tail(512, 10);
  // The twelve newest entries are made huge to show that the average leaves them out: 512 - 12 =
  // 500 are used, and 13 entries leave just the oldest. With five entries there is nothing to
  // leave out, and all count: 20 / 5 = 4.
  std::fill(tail.end() - 12, tail.end(), int16_t{30000});
  const Case cases[] = {
      {"512 entries: the oldest 500", tail, true, 10},
      {"ring wrapped: 88..587", ramp, true, 337},  // 337.5 truncated
      {"5 entries: all of them", {1, 2, 3, 4, 10}, true, 4},
      {"toward zero", {-3, -4}, true, -3},
      {"13 entries: the oldest only", {-77, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true, -77},
      {"empty", {}, false, 8},
  };
  for (const auto& c : cases) {
    recording_decoder dec;
    for (const int16_t v : c.values) dec.lowpass_history.push_back(v);
    // A finished run of 100 alternations is set up by hand. The repeated 1 then ends it, which is
    // the moment when detect_seizure takes the estimate from the history.
    dec.alt_count = 100;
    dec.alt_last_bit = 1;
    dec.detect_seizure(1);
    EXPECT_TRUE(dec.seizure_found) << c.what;
    EXPECT_EQ(dec.dc_fixed, c.estimated) << c.what;
    EXPECT_EQ(dec.dc_offset, c.want) << c.what;
    if (c.estimated) {
      ASSERT_EQ(dec.marks.size(), 1u) << c.what;
      EXPECT_EQ(dec.marks[0].value, c.want) << c.what;
    } else {
      EXPECT_TRUE(dec.marks.empty()) << c.what;
    }
  }
}

TEST(CidHistory, StopsCollectingOnceEstimated) {
  recording_decoder dec;
  for (int i = 0; i < 20; ++i) dec.feed_y(500);
  // Setting the flag by hand stands for an estimate already made. Samples after it still reach
  // OnDemodSample, so the call count goes on to 40 while the history stays at 20.
  dec.dc_fixed = true;
  for (int i = 0; i < 20; ++i) dec.feed_y(700);
  EXPECT_EQ(dec.lowpass_history.size(), 20u);
  EXPECT_EQ(dec.lowpass_history[19], 500);
  EXPECT_EQ(dec.demod_calls, 40);
}

// ---------------------------------------------------------------- back half

TEST(CidBitClock, DecisionSamples) {
  // Decisions are the samples where bit_number steps up by one (a sign change
  // sets it back to 1 and never decides in the same sample).
  recording_decoder dec;
  std::vector<int> decisions;
  for (int s = 1; s <= 41; ++s) {
    // Read before the sample is fed, because the edge at sample 6 sets bit_number from 2 back to
    // 1; comparing with before + 1 keeps that step from being taken for a decision.
    const int32_t before = dec.bit_number;
    dec.feed_y(s <= 5 ? int16_t{-1000} : int16_t{1000});
    if (dec.bit_number == before + 1) decisions.push_back(s);
  }
  // A bit lasts 20 / 3 samples. Counting the edge at sample 6 as 1, decisions fall on counts 4,
  // 11, 17, 24 and 31, the first ones past the bit middles 3.3, 10, 16.7, 23.3 and 30. The next
  // middle, 36.7, is passed at sample 42, just after the loop ends.
  EXPECT_EQ(decisions, (std::vector<int>{4, 9, 16, 22, 29, 36}));
  EXPECT_EQ(dec.since_edge, 36);
  // The 0 at sample 4 repeats the initial alt_last_bit, the 1 at sample 9
  // alternates, the later 1s repeat.
  EXPECT_EQ(dec.alt_last_bit, 1);
  EXPECT_EQ(dec.alt_count, 0);
}

TEST(CidBitClock, FullScaleNegativeProductIsAnEdge) {
  // -32768 * -32768 wraps to -32768 in 16 bits and counts as a sign change.
  recording_decoder dec;
  // With the start value 8 taken off, the two samples would no longer be exactly -32768.
  dec.dc_offset = 0;
  dec.feed_y(-32768);
  dec.feed_y(-32768);
  EXPECT_EQ(dec.since_edge, 1);
  EXPECT_EQ(dec.decision_wait, 3);
  // The product with -30000 does not wrap, so the two equal signs are seen as such and since_edge
  // counts on from 1 to 2.
  dec.feed_y(-30000);
  EXPECT_EQ(dec.since_edge, 2);
}

TEST(CidPreamble, NeedsOneHundredAlternations) {
  struct Case { int alternations; bool found; };
  for (const Case c : {Case{99, false}, Case{100, true}, Case{250, true}}) {
    recording_decoder dec;
    int32_t bit = 0;
    for (int i = 0; i < c.alternations; ++i) {
      bit = 1 - bit;  // 1, 0, 1, ...: the first 1 alternates with the initial 0
      dec.detect_seizure(bit);
    }
    EXPECT_EQ(dec.alt_count, c.alternations);
    // Alternations alone do not set seizure_found; the repeated bit that ends the run does, if at
    // least 100 came before it. A shorter run is thrown away and counting starts over.
    dec.detect_seizure(bit);
    EXPECT_EQ(dec.seizure_found, c.found) << c.alternations;
    if (!c.found) {
      EXPECT_EQ(dec.alt_count, 0);
    }
  }
}

TEST(CidPreamble, FirstZeroIsARepeat) {
  recording_decoder dec;
  // The last bit starts as 0, so a first 0 repeats it and clears even a count that was set
  // beforehand.
  dec.alt_count = 7;
  dec.detect_seizure(0);
  EXPECT_EQ(dec.alt_count, 0);
  dec.detect_seizure(1);
  EXPECT_EQ(dec.alt_count, 1);
}

TEST(CidMarkRun, NeedsTwentyMarks) {
  struct Case { int marks; bool found; };
  for (const Case c : {Case{19, false}, Case{20, true}, Case{180, true}}) {
    recording_decoder dec;
    dec.seizure_found = true;
    for (int i = 0; i < c.marks; ++i) dec.count_mark_run(1);
    // The run is judged when a 0 ends it. With at least 20 marks, that 0 is also the start bit of
    // the first character, and the count is kept and passed to OnFoundCarrier; a shorter run falls
    // back to 0.
    dec.count_mark_run(0);
    EXPECT_EQ(dec.mark_found, c.found) << c.marks;
    EXPECT_EQ(dec.mark_run, c.found ? c.marks : 0) << c.marks;
    if (c.found) {
      ASSERT_EQ(dec.carriers.size(), 1u);
      EXPECT_EQ(dec.carriers[0].value, c.marks);
    } else {
      EXPECT_TRUE(dec.carriers.empty());
    }
  }
}

// Bits of one character after its start bit: 8 data bits LSB first, stop.
std::vector<int32_t> data_and_stop(uint8_t ch) {
  // For 0xA5 the result is 1, 0, 1, 0, 0, 1, 0, 1 and the stop bit 1. The start bit is left out
  // because callers send it themselves or rely on frame_pos being 1 after a reset.
  std::vector<int32_t> bits;
  for (int k = 0; k < 8; ++k) bits.push_back((ch >> k) & 1);
  bits.push_back(1);
  return bits;
}

TEST(CidFramer, IdleMarkBetweenCharactersIsSkipped) {
  struct Case { int idle_marks; };
  for (const Case c : {Case{0}, Case{1}, Case{37}}) {
    recording_decoder dec;
    // The first character's start bit was taken by the mark-run detector.
    for (const int32_t b : data_and_stop(0xA5)) EXPECT_FALSE(dec.assemble_bit(b));
    for (int i = 0; i < c.idle_marks; ++i) {
      EXPECT_FALSE(dec.assemble_bit(1));
      // Position 0 means waiting for a start bit: a 1 keeps the framer there, and the 0 that
      // follows opens the next character.
      EXPECT_EQ(dec.frame_pos, 0);
    }
    EXPECT_FALSE(dec.assemble_bit(0));  // start bit
    for (const int32_t b : data_and_stop(0x3C)) EXPECT_FALSE(dec.assemble_bit(b));
    EXPECT_EQ(dec.data, (std::vector<uint8_t>{0xA5, 0x3C})) << c.idle_marks;
    EXPECT_EQ(dec.message_bytes[0], 0xA5);
    EXPECT_EQ(dec.message_bytes[1], 0x3C);
    EXPECT_EQ(dec.byte_count, 2);
    EXPECT_TRUE(dec.receiving);
  }
}

TEST(CidFramer, StopBitIsNotExamined) {
  recording_decoder dec;
  std::vector<int32_t> bits = data_and_stop(0x81);
  // The byte is still delivered when the stop bit is 0, so a framing error does not lose a
  // character or end the message.
  bits.back() = 0;  // framing error
  for (const int32_t b : bits) dec.assemble_bit(b);
  EXPECT_EQ(dec.data, (std::vector<uint8_t>{0x81}));
}

TEST(CidLowLevel, LowSamplesBeforeFramingChangeNothing) {
  struct Case { bool seizure, mark; };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    recording_decoder dec;
    dec.seizure_found = c.seizure;
    dec.mark_found = c.mark;
    dec.since_edge = 3;
    dec.decision_wait = 1;  // a non-low sample here would be a decision test
    dec.bit_number = 2;
    dec.prev_demod = -500;
    dec.alt_count = 42;
    dec.mark_run = 5;
    dec.frame_pos = 1;
    // Around the slicing level 8, the samples 27 and -11 both have magnitude 19, under the mean of
    // 20 that counts as low. They switch sign around the level on each step, so an edge detector
    // that still ran would change since_edge at once. The result is false because no character has
    // been received yet.
    for (int i = 0; i < 50; ++i) ASSERT_FALSE(dec.feed_y(static_cast<int16_t>(8 + (i % 2 ? 19 : -19))));
    EXPECT_EQ(dec.since_edge, 3);
    EXPECT_EQ(dec.decision_wait, 1);
    EXPECT_EQ(dec.bit_number, 2);
    EXPECT_EQ(dec.prev_demod, -500);
    EXPECT_EQ(dec.alt_count, 42);
    EXPECT_EQ(dec.mark_run, 5);
    EXPECT_EQ(dec.frame_pos, 1);
    EXPECT_FALSE(dec.receiving);
    EXPECT_EQ(dec.level_window[0], 19);
  }
}

TEST(CidLowLevel, WindowOfSevenAgainst140) {
  recording_decoder dec;
  // Six magnitudes of 20 and one of 19 sum to 139: low until the 19 leaves
  // the window, then seven of 20 sum to 140: not low.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(dec.level_is_low(20));
  EXPECT_TRUE(dec.level_is_low(-19));
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(dec.level_is_low(20));
  // Index 0 holds the newest magnitude and index 6 the oldest, so the 19 is about to leave. The
  // next 20 replaces it and the sum reaches 7 * 20 = 140, which no longer counts as low.
  EXPECT_EQ(dec.level_window[6], 19);
  EXPECT_FALSE(dec.level_is_low(20));
  EXPECT_EQ(dec.level_window[6], 20);
  EXPECT_FALSE(dec.level_is_low(-32768));
  // The magnitude of -32768 does not fit in 16 bits, so the window needs wider entries; a wrapped
  // -32768 would make the sum look low.
  EXPECT_EQ(dec.level_window[0], 32768);
}

// The difference y - dc_offset is held to -32767..32767 where it leaves 16
// bits; an exact -32768 is kept. Seen in the clock's d (prev_demod).
TEST(CidDcRemoval, DifferenceHeldAtBothEnds) {
  struct Case { int16_t y, offset, d; };
  const Case cases[] = {
      {-32473, 500, -32767},   {-32768, 1, -32767},   {-32768, 32767, -32767}, {-30000, 2769, -32767},
      {32767, -1, 32767},      {0, -32768, 32767},    {30000, -2768, 32767},   {-32768, 0, -32768},
      {-30000, 2768, -32768},  {1000, 8, 992},        {-1000, -8, -992},       {32767, 32767, 0},
  };
  for (const Case c : cases) {
    recording_decoder dec;
    dec.dc_offset = c.offset;
    dec.dc_fixed = true;
    dec.feed_y(c.y);
    EXPECT_EQ(dec.prev_demod, c.d) << c.y << " - " << c.offset;
  }
}

// Strong spaces below a positive slicing level (a clipped burst): the
// characters framed after the mark run, whether the spaces' difference
// leaves 16 bits (it once wrapped to a large mark) or not.
TEST(CidDcRemoval, StrongSpacesBelowAPositiveLevel) {
  struct Case { int16_t offset, mark, space; };
  const Case cases[] = {{300, 30000, -32600}, {2000, 32767, -32768}, {300, 30000, -32000}, {-300, 32000, -32768}};
  const std::vector<uint8_t> chars = {0x80, 0x55, 0x01, 0xFF, 0x00};
  for (const Case c : cases) {
    recording_decoder dec;
    dec.dc_offset = c.offset;
    dec.dc_fixed = true;
    dec.seizure_found = true;
    std::vector<uint8_t> bits(180, 1);
    for (const uint8_t ch : chars) {
      bits.push_back(0);
      for (int k = 0; k < 8; ++k) bits.push_back((ch >> k) & 1);
      bits.push_back(1);
    }
    bits.insert(bits.end(), 10, 1);
    for (std::size_t s = 0; 3 * s / 20 < bits.size(); ++s) dec.feed_y(bits[3 * s / 20] ? c.mark : c.space);
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", space " << c.space);
    ASSERT_EQ(dec.carriers.size(), 1u);
    EXPECT_EQ(dec.data, chars);
  }
}

// Exactly 0 as y for seven samples in a row is low whatever the slicing
// level (digital silence after a loud burst leaves |d| = |dc_offset| large);
// the run counts y before DC removal, any other value restarts it, and
// reset clears it.
TEST(CidLowLevel, SevenZerosInARowAreLow) {
  struct Case { int16_t offset; std::vector<int16_t> y; int ends_at; };  // 0: does not end
  const Case cases[] = {
      {40, std::vector<int16_t>(7, 0), 7},
      {-3000, std::vector<int16_t>(9, 0), 7},
      {40, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 14},
      {40, {0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0}, 0},  // y = 40 gives d = 0 but is no zero
      {40, std::vector<int16_t>(6, 0), 0},
  };
  for (const Case& c : cases) {
    recording_decoder dec;
    dec.dc_offset = c.offset;
    dec.dc_fixed = true;
    dec.receiving = true;
    dec.mark_found = dec.seizure_found = true;
    std::fill(std::begin(dec.level_window), std::end(dec.level_window), 1000);  // signal until now
    int ended = 0;
    for (std::size_t i = 0; i < c.y.size() && ended == 0; ++i)
      if (dec.feed_y(c.y[i])) ended = static_cast<int>(i) + 1;
    EXPECT_EQ(ended, c.ends_at) << "offset " << c.offset << ", " << c.y.size() << " samples";
  }
  recording_decoder dec;
  dec.dc_offset = 40;
  for (int i = 0; i < 6; ++i) dec.feed_y(0);
  EXPECT_EQ(dec.zero_run, 6);
  dec.reset();
  EXPECT_EQ(dec.zero_run, 0);
  dec.dc_offset = 40;
  dec.receiving = true;
  std::fill(std::begin(dec.level_window), std::end(dec.level_window), 1000);
  EXPECT_FALSE(dec.feed_y(0)) << "the count before reset went on";
}

// The back-half test message: y = +1000 for 1, -1000 for 0; sample s (from
// 0) carries bit floor(3 s / 20); 300 alternating bits from 0, 180 marks,
// the characters, ten marks.
std::vector<int16_t> whole_message_y(const std::vector<uint8_t>& chars) {
  std::vector<uint8_t> bits;
  for (int i = 0; i < 300; ++i) bits.push_back(static_cast<uint8_t>(i & 1));
  bits.insert(bits.end(), 180, 1);
  for (const uint8_t ch : chars) {
    bits.push_back(0);
    for (int k = 0; k < 8; ++k) bits.push_back((ch >> k) & 1);
    bits.push_back(1);
  }
  bits.insert(bits.end(), 10, 1);
  std::vector<int16_t> y;
  // The integer division gives three bits to 20 samples, lasting 7, 7 and 6: samples 0 to 6 carry
  // bit 0, 7 to 13 bit 1, 14 to 19 bit 2. This is the uneven spacing the bit clock has to follow.
  for (std::size_t s = 0; 3 * s / 20 < bits.size(); ++s) y.push_back(bits[3 * s / 20] ? 1000 : -1000);
  return y;
}

TEST(CidMessage, WholeMessageFedAsDemodulated) {
  const std::vector<uint8_t> chars = {0x80, 0x55, 0x01, 0xFF, 0x00};
  recording_decoder dec;
  for (const int16_t y : whole_message_y(chars)) ASSERT_FALSE(dec.feed_y(y)) << "sample " << dec.samples;
  ASSERT_EQ(dec.marks.size(), 1u);
  // The estimate averages 500 samples of +1000 or -1000. Its value of -8 means a sum of -4000, so
  // that window held 252 low samples and 248 high ones.
  EXPECT_EQ(dec.marks[0].value, -8);
  EXPECT_EQ(dec.dc_offset, -8);
  ASSERT_EQ(dec.carriers.size(), 1u);
  // The alternating part ends in a 1, so the first of the 180 marks is the repeat that ends the
  // preamble. The remaining 179 are left for the mark run.
  EXPECT_EQ(dec.carriers[0].value, 179);
  EXPECT_LT(dec.marks[0].sample, dec.carriers[0].sample);
  EXPECT_EQ(dec.data, chars);

  int zeros = 0;
  bool done = false;
  while (!done && zeros < 50) {
    done = dec.feed_y(0);
    ++zeros;
  }
  EXPECT_TRUE(done);
  // Against the offset -8 a zero has magnitude 8. After six zeros the window still holds a mark, 6
  // * 8 + 1008 = 1056; the seventh brings the sum down to 56, below 140. Since characters have
  // been received, a low level now ends the message.
  EXPECT_EQ(zeros, 7);
  for (const int32_t m : dec.level_window) EXPECT_EQ(m, 8);
  EXPECT_EQ(dec.data, chars);
}

TEST(CidMessage, EndsAtTheThreeHundredthCharacter) {
  std::vector<uint8_t> chars;
  for (int i = 0; i < 305; ++i) chars.push_back(static_cast<uint8_t>(i));
  recording_decoder dec;
  int64_t true_at = 0;
  for (const int16_t y : whole_message_y(chars)) {
    if (dec.feed_y(y)) {
      true_at = dec.samples;
      break;
    }
  }
  ASSERT_EQ(dec.data.size(), 300u);
  EXPECT_EQ(dec.data.back(), 43);
  // The true result comes in the very sample that delivers the 300th byte, so a caller that stops
  // there has already received it.
  EXPECT_EQ(true_at, dec.data_at.back());
  EXPECT_EQ(dec.byte_count, 300);
  for (int i = 0; i < 299; ++i) ASSERT_EQ(dec.message_bytes[i], static_cast<uint8_t>(i)) << i;
  // The 300th byte, 299 modulo 256 = 43, reaches OnCidData and is counted, but is not stored: the
  // last array entry keeps its 0. Code that reads message_bytes after a full-length message gets
  // 299 characters.
  EXPECT_EQ(dec.message_bytes[299], 0);
}

// -------------------------------------------------------- reset and events

TEST(CidReset, RestoresTheStartButKeepsCoefficients) {
  recording_decoder dec;
  dec.input_coefs[3] = 1234;
  dec.disc_coefs[4] = -99;
  dec.lowpass_coefs[14] = 77;
  for (const int16_t y : whole_message_y({0x41, 0x42})) dec.feed_y(y);
  // The message above entered behind the filters. These samples go through the front end, so that
  // its delay lines and the level ring hold something for reset() to clear.
  for (int i = 0; i < 40; ++i) dec.decode_sample(static_cast<int16_t>(i * 700));
  ASSERT_TRUE(dec.mark_found);
  const int resets = dec.resets;
  dec.reset();
  EXPECT_EQ(dec.resets, resets + 1);
  EXPECT_EQ(dec.input_coefs[3], 1234);
  EXPECT_EQ(dec.disc_coefs[4], -99);
  EXPECT_EQ(dec.lowpass_coefs[14], 77);

  // The fresh decoder has been through reset() too, so equality shows that nothing of the old run
  // is left; the literal checks below pin the start values themselves.
  recording_decoder fresh;
  EXPECT_TRUE(std::equal(std::begin(dec.message_bytes), std::end(dec.message_bytes), std::begin(fresh.message_bytes)));
  EXPECT_TRUE(std::equal(std::begin(dec.input_delay), std::end(dec.input_delay), std::begin(fresh.input_delay)));
  EXPECT_TRUE(std::equal(std::begin(dec.disc_delay), std::end(dec.disc_delay), std::begin(fresh.disc_delay)));
  EXPECT_TRUE(std::equal(std::begin(dec.lowpass_delay), std::end(dec.lowpass_delay), std::begin(fresh.lowpass_delay)));
  EXPECT_TRUE(std::equal(std::begin(dec.level_window), std::end(dec.level_window), std::begin(fresh.level_window)));
  for (const int16_t v : dec.norm_ring) EXPECT_EQ(v, 2056);
  EXPECT_EQ(dec.norm_pos, 0);
  EXPECT_FALSE(dec.seizure_found || dec.mark_found || dec.receiving || dec.dc_fixed);
  EXPECT_EQ(dec.alt_last_bit, 0);
  EXPECT_EQ(dec.alt_count, 0);
  EXPECT_EQ(dec.mark_run, 0);
  EXPECT_EQ(dec.byte_count, 0);
  EXPECT_EQ(dec.since_edge, 0);
  // The start values describe a clock at the beginning of its first bit: four samples to the first
  // decision, in bit 1. Likewise frame_pos starts at 1 because the mark-run detector takes the
  // first start bit.
  EXPECT_EQ(dec.decision_wait, 4);
  EXPECT_EQ(dec.bit_number, 1);
  EXPECT_EQ(dec.frame_pos, 1);
  EXPECT_EQ(dec.prev_demod, 0);
  EXPECT_EQ(dec.shift_reg, 0);
  EXPECT_EQ(dec.dc_offset, 8);
  EXPECT_EQ(dec.lowpass_history.size(), 0u);
}

TEST(CidReset, ConstructorLoadsTheDesignedTables) {
  // A plain decoder is used without a call to reset(), so these values must come from the
  // constructor alone.
  const cid_decoder dec;
  EXPECT_TRUE(std::equal(std::begin(dec.input_coefs), std::end(dec.input_coefs), std::begin(kCidInputCoefs)));
  EXPECT_TRUE(std::equal(std::begin(dec.disc_coefs), std::end(dec.disc_coefs), std::begin(kCidDiscCoefs)));
  EXPECT_TRUE(std::equal(std::begin(dec.lowpass_coefs), std::end(dec.lowpass_coefs), std::begin(kCidLowpassCoefs)));
  EXPECT_EQ(dec.dc_offset, 8);
  EXPECT_FALSE(dec.dc_fixed);
  EXPECT_EQ(dec.lowpass_history.size(), 0u);
}

TEST(CidEvents, WhichHandlersReset) {
  struct Case {
    const char* name;
    void (cid_decoder::*handler)();
    bool resets;
  };
  const Case cases[] = {
      {"on_plug_in", &cid_decoder::on_plug_in, false},
      {"on_line_ringing", &cid_decoder::on_line_ringing, true},
      {"on_line_reset", &cid_decoder::on_line_reset, false},
      {"on_ring_cancel", &cid_decoder::on_ring_cancel, true},
      {"on_line_hook_off", &cid_decoder::on_line_hook_off, true},
  };
  for (const auto& c : cases) {
    recording_decoder dec;
    // Both fields are moved off their start values, so that a reset shows in the state as well as
    // in the callback count. A handler that resets must call OnCidReset exactly once.
    dec.seizure_found = true;
    dec.alt_count = 17;
    const int before = dec.resets;
    (dec.*c.handler)();
    EXPECT_EQ(dec.resets - before, c.resets ? 1 : 0) << c.name;
    EXPECT_EQ(dec.seizure_found, !c.resets) << c.name;
    EXPECT_EQ(dec.alt_count, c.resets ? 0 : 17) << c.name;
  }
}

TEST(CidEvents, CallbackExceptionPropagates) {
  struct throwing : recording_decoder {
    void OnCidData(uint8_t) override { throw std::runtime_error("sink failed"); }
  } dec;
  bool thrown = false;
  for (const int16_t y : whole_message_y({0x33})) {
    try {
      dec.feed_y(y);
    } catch (const std::runtime_error&) {
      thrown = true;
      break;
    }
  }
  EXPECT_TRUE(thrown);
  // An exception passes through without undoing anything, so after a failing sink the decoder
  // stands past the byte that the sink refused.
  EXPECT_EQ(dec.byte_count, 1);  // changed before the call, kept
}

TEST(CidEvents, NoCallbackRunsUnderTheHistoryLock) {
  // Each callback asks another thread to take history_lock: it must be free.
  struct probing : recording_decoder {
    bool lock_free() {
      bool ok = false;
      // The attempt is made on another thread, because try_lock on a std::mutex already held by
      // the calling thread is undefined behaviour. Joining before the return makes it fine to read
      // ok without a lock.
      std::thread t([&] {
        ok = history_lock.try_lock();
        if (ok) history_lock.unlock();
      });
      t.join();
      ++probes;
      return ok;
    }
    void OnDemodSample(int16_t) override {
      // Each probe starts a thread, so the per-sample callback is probed for the first 30 samples
      // only. lock_free() stands on the left of && so that it runs, and is counted, even after an
      // earlier failure.
      if (++demod_calls <= 30) all_free = lock_free() && all_free;
    }
    void OnLowPassMark(int16_t) override { all_free = lock_free() && all_free; }
    void OnFoundCarrier(int32_t) override { all_free = lock_free() && all_free; }
    void OnCidData(uint8_t) override { all_free = lock_free() && all_free; }
    void OnCidReset() override { all_free = lock_free() && all_free; }
    bool all_free = true;
    int probes = 0;
  } dec;
  for (const int16_t y : whole_message_y({0x12, 0x34})) dec.feed_y(y);
  dec.reset();
  EXPECT_TRUE(dec.all_free);
  // Thirty samples, one estimate, one carrier, two bytes and one reset. The reset in the base
  // constructor does not count: during it the virtual call still goes to recording_decoder.
  EXPECT_EQ(dec.probes, 30 + 1 + 1 + 2 + 1);
}

// -------------------------------------------------------------- end to end

struct decoded {
  std::vector<uint8_t> bytes;
  int carriers = 0;
  bool ended = false;
};

decoded decode_pcm(const std::vector<int16_t>& pcm) {
  recording_decoder dec;
  decoded out;
  for (const int16_t x : pcm) {
    // Feeding stops at the first true, as a second message is not expected; bytes holds what had
    // been delivered by then. If the signal runs out first, ended stays false.
    if (dec.feed_x(x)) {
      out.ended = true;
      break;
    }
  }
  out.bytes = dec.data;
  out.carriers = static_cast<int>(dec.carriers.size());
  return out;
}

TEST(CidEndToEnd, MdmfBothStandards) {
  const std::vector<uint8_t> msg =
      synth::mdmf_message().date_time("12241830").number("0123456789").name("ELLA FITZGERALD").bytes();
  struct Case {
    synth::fsk_standard standard;
    double dbm0;
    double snr_db;
  };
  const double clean = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {synth::fsk_standard::bell202, -20.0, clean}, {synth::fsk_standard::v23, -20.0, clean},
      {synth::fsk_standard::bell202, -40.0, 30.0},  {synth::fsk_standard::v23, -40.0, 30.0},
      {synth::fsk_standard::bell202, 0.0, 30.0},    {synth::fsk_standard::v23, 0.0, 30.0},
      {synth::fsk_standard::bell202, -20.0, 20.0},  {synth::fsk_standard::v23, -20.0, 20.0},
  };
  uint64_t seed = 1;
  for (const auto& c : cases) {
    synth::fsk_params p;
    p.standard = c.standard;
    p.dbm0 = c.dbm0;
    p.snr_db = c.snr_db;
    p.random_phase = true;
    // A different fixed seed for each case varies the noise and phase between cases but repeats
    // them from run to run, so a failure can be reproduced.
    p.seed = seed++;
    p.lead_ms = 50;
    p.trail_ms = 100;
    const decoded d = decode_pcm(synth::to_pcm(synth::fsk_caller_id(msg, {}, p)));
    const char* name = c.standard == synth::fsk_standard::bell202 ? "Bell 202" : "V.23";
    // A loud message is not normalised, so the DC estimate grows with the
    // level; |0 - dc_offset| then stays above the low-level test on silence
    // and the framer runs on: only the message's own bytes are checked there.
    if (c.dbm0 <= -10.0) {
      EXPECT_TRUE(d.ended) << name << " at " << c.dbm0;
    }
    EXPECT_EQ(d.carriers, 1) << name << " at " << c.dbm0;
    // More bytes than were sent are accepted, since the framer may read extra ones from the end of
    // the burst. The size is asserted first because std::equal walks the length of msg through
    // d.bytes.
    ASSERT_GE(d.bytes.size(), msg.size()) << name << " at " << c.dbm0;
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), d.bytes.begin())) << name << " at " << c.dbm0 << " dBm0";
  }
}

TEST(CidEndToEnd, SdmfAndImpairedBursts) {
  using synth::fsk_standard;
  const std::vector<uint8_t> sdmf = synth::sdmf_message("09301224", "6095551212");
  const std::vector<uint8_t> mdmf = synth::mdmf_message().date_time("01010000").number_absence('P').name_absence('O').bytes();
  struct Case {
    const char* what;
    const std::vector<uint8_t>* msg;
    synth::cid_framing framing;
    synth::fsk_params p;
  };
  const Case cases[] = {
      {"SDMF Bell 202, 80 marks", &sdmf, {.mark_bits = 80}, {.standard = fsk_standard::bell202}},
      {"SDMF V.23, 80 marks", &sdmf, {.mark_bits = 80}, {.standard = fsk_standard::v23}},
      {"idle marks between characters", &mdmf, {.extra_mark_bits = 7}, {.standard = fsk_standard::v23}},
      {"Bell 202, +6 dB twist, +1 % tones, -1 % rate", &mdmf, {},
       {.standard = fsk_standard::bell202, .twist_db = 6, .freq_offset_pct = 1, .bit_rate_error_pct = -1, .snr_db = 20}},
      {"V.23, -6 dB twist, -1 % tones, +1 % rate", &mdmf, {},
       {.standard = fsk_standard::v23, .twist_db = -6, .freq_offset_pct = -1, .bit_rate_error_pct = 1, .snr_db = 20}},
  };
  uint64_t seed = 100;
  for (const auto& c : cases) {
    // The table is const, so the case's parameters are copied before phase, seed and padding are
    // added. The named fields in the table leave the others at their defaults.
    synth::fsk_params p = c.p;
    p.random_phase = true;
    p.seed = seed++;
    p.lead_ms = 20;
    p.trail_ms = 100;
    const decoded d = decode_pcm(synth::to_pcm(synth::fsk_caller_id(*c.msg, c.framing, p)));
    EXPECT_TRUE(d.ended) << c.what;
    EXPECT_EQ(d.carriers, 1) << c.what;
    ASSERT_GE(d.bytes.size(), c.msg->size()) << c.what;
    EXPECT_TRUE(std::equal(c.msg->begin(), c.msg->end(), d.bytes.begin())) << c.what;
  }
}

// Every message of a signal, decoded sample by sample or through decode_run
// in record blocks, each with the sample (from 0) that ended it.
struct message_log {
  std::vector<std::vector<uint8_t>> messages;
  std::vector<std::size_t> ends;
};

message_log decode_messages(const std::vector<int16_t>& pcm, bool block_path) {
  recording_decoder dec;
  dec.demod_hook = !block_path;
  message_log log;
  std::size_t from = 0;
  const auto ended = [&](std::size_t at) {
    log.messages.emplace_back(dec.data.begin() + static_cast<std::ptrdiff_t>(from), dec.data.end());
    log.ends.push_back(at);
    from = dec.data.size();
    dec.reset();
  };
  for (std::size_t i = 0; i < pcm.size();) {
    if (!block_path) {
      if (dec.decode_sample(pcm[i])) ended(i);
      ++i;
      continue;
    }
    bool end = false;
    const std::size_t took = dec.decode_run(pcm.data() + i, std::min<std::size_t>(pcm.size() - i, 160), end);
    i += took;
    if (end) ended(i - 1);
  }
  if (from < dec.data.size()) log.messages.emplace_back(dec.data.begin() + static_cast<std::ptrdiff_t>(from), dec.data.end());
  return log;
}

// A loud burst with twist leaves a slicing level far from 0, so that the
// digital silence after it never looked low: the framer ran on with 0x00
// bytes to the 300-character limit and the second message was lost. Now
// the message ends right after its burst, with no byte beyond it, and the
// next one a second later arrives whole.
TEST(CidEndToEnd, DigitalSilenceAfterALoudTwistedBurst) {
  using synth::fsk_standard;
  struct Case { fsk_standard standard; double dbm0, twist_db; };
  const Case cases[] = {{fsk_standard::bell202, -6, 6}, {fsk_standard::bell202, 0, -6}, {fsk_standard::v23, -10, -6},
                        {fsk_standard::v23, -3, 6}, {fsk_standard::v23, 0, 0}};
  const auto first = synth::mdmf_message().date_time("03041200").number("5551234").name("FIRST CALLER").bytes();
  const auto second = synth::sdmf_message("03041201", "5559876");
  uint64_t seed = 40;
  for (const Case& c : cases) {
    synth::fsk_params p;
    p.standard = c.standard;
    p.dbm0 = c.dbm0;
    p.twist_db = c.twist_db;
    p.random_phase = true;
    p.seed = seed++;
    p.lead_ms = 40;
    synth::signal s = synth::fsk_caller_id(first, {}, p);
    const std::size_t burst_end = s.size();
    synth::append(s, synth::silence(8000));
    p.seed = seed++;
    p.lead_ms = 0;
    p.trail_ms = 100;
    synth::append(s, synth::fsk_caller_id(second, {}, p));
    const auto pcm = synth::to_pcm(s);
    for (const bool block_path : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (c.standard == fsk_standard::v23 ? "V.23 " : "Bell 202 ") << c.dbm0 << " dBm0, twist "
                                        << c.twist_db << (block_path ? ", block path" : ""));
      const message_log log = decode_messages(pcm, block_path);
      ASSERT_EQ(log.messages.size(), 2u);
      EXPECT_EQ(log.messages[0], first);
      EXPECT_LT(log.ends[0], burst_end + 8 * 50) << "ended more than 50 ms after its burst";
      EXPECT_EQ(log.messages[1], second);
    }
  }
}

// A V.23 burst generated 10 dB above full scale and clipped: its spaces sit
// at the bottom of the range, and a slicing level above 0 took them, less
// that level, past -32768 to large marks (about one burst in five lost).
// With the difference held in range these bursts are received, but for the
// few that the front end's filters wrap on at this overdrive (the committed
// coefficients hold 7.5 dB without a wrap and receive about 96 % at 10 dB):
// at most one of the thirty, the same one on both paths.
TEST(CidEndToEnd, ClippedV23Bursts) {
  int positive_levels = 0;
  int lost[2] = {0, 0};
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    synth::noise_source rng(seed);
    const auto msg = synth::random_cid_message(rng, seed % 2 == 0);
    synth::fsk_params p;
    p.standard = synth::fsk_standard::v23;
    p.dbm0 = 3.14 + 10.0;
    p.snr_db = 30;
    p.random_phase = true;
    p.seed = seed;
    p.lead_ms = 20 + 5 * static_cast<double>(seed);
    p.trail_ms = 80;
    const auto pcm = synth::to_pcm(synth::fsk_caller_id(msg, {}, p));
    bool received[2] = {false, false};
    for (const bool block_path : {false, true}) {
      const message_log log = decode_messages(pcm, block_path);
      const bool ok = !log.messages.empty() && log.messages[0].size() >= msg.size() &&
                      std::equal(msg.begin(), msg.end(), log.messages[0].begin());
      received[block_path] = ok;
      lost[block_path] += !ok;
    }
    EXPECT_EQ(received[0], received[1]) << "seed " << seed << ": the paths differ";
    recording_decoder dec;
    for (const int16_t x : pcm)
      if (dec.feed_x(x)) break;
    positive_levels += !dec.marks.empty() && dec.marks[0].value > 0;
  }
  EXPECT_LE(lost[0], 1) << "bursts lost of 30";
  EXPECT_LE(lost[1], 1) << "bursts lost of 30, block path";
  EXPECT_GT(positive_levels, 0);
}

// An unbroken mark tone runs the bit clock for hours without a sign change.
// Its counters are moved back in step before 20 * bit_number could overflow;
// the decisions stay those of a clock with small counters, on the sample
// path and on the block path alike.
TEST(CidBitClock, LongUnbrokenToneKeepsTheDecisions) {
  const auto tone = synth::to_pcm(synth::tone(1200.0, -20.0, 9000));
  for (const bool block_path : {false, true}) {
    cid_decoder small, large;
    small.reset();
    large.reset();
    auto run = [&](cid_decoder& d, std::size_t from, std::size_t to) {
      if (!block_path) {
        // A failed assertion returns from the lambda only, not from the test, so the comparisons
        // further down still run after it.
        for (std::size_t i = from; i < to; ++i) ASSERT_FALSE(d.decode_sample(tone[i]));
        return;
      }
      bool ended = false;
      for (std::size_t i = from; i < to;) {
        // decode_run may take fewer samples than offered and returns how many it took; the loop
        // goes on from there until the range is used up.
        const std::size_t took = d.decode_run(tone.data() + i, to - i, ended);
        ASSERT_FALSE(ended);
        i += took;
      }
    };
    run(small, 0, 2000);  // settle: from here on y stays above the slicing level
    run(large, 0, 2000);
    // The same clock, as it would stand after about four hours more of tone.
    const int32_t m = ((1 << 24) - 40 - large.bit_number) / 3;
    // Adding 3m bits and 20m samples leaves 20 * bit_number - 3 * since_edge as it was, because 20
    // * 3m = 3 * 20m. Both clocks thus decide on the same samples. The choice of m puts bit_number
    // 40 to 42 below 1 << 24, so the rest of the tone carries it across the limit.
    large.bit_number += 3 * m;
    large.since_edge += 20 * m;
    const int32_t small_start = small.bit_number;
    run(small, 2000, tone.size());
    run(large, 2000, tone.size());
    // A sign change would set both clocks back to bit 1 and make them agree for the wrong reason.
    // More than 100 further bits also prove that the large clock went past its remaining 42.
    EXPECT_GT(small.bit_number - small_start, 100) << "a sign change restarted the clock";
    EXPECT_LT(large.bit_number, 1 << 24) << "the counters were not moved back";
    // The raw counters differ between the two decoders, so their common phase is compared. The LL
    // factors keep the products in 64 bits.
    EXPECT_EQ(20LL * large.bit_number - 3LL * large.since_edge, 20LL * small.bit_number - 3LL * small.since_edge);
    EXPECT_EQ(large.decision_wait, small.decision_wait);
    EXPECT_EQ(large.alt_count, small.alt_count);
    EXPECT_EQ(large.alt_last_bit, small.alt_last_bit);
    EXPECT_EQ(large.prev_demod, small.prev_demod);
  }
}

}  // namespace
}  // namespace tessic
