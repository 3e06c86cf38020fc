// Signal synthesis: levels, noise power, quantisation and the DTMF keypad.
#include "signals/dtmf_generator.h"
#include "signals/signal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessic::synth {
namespace {

TEST(Synth, FullScaleSineIsPlus314Dbm0) {
  EXPECT_NEAR(dbm0_to_amplitude(3.14), 32768.0, 1e-9);
  // The expected level holds for the measured mean square, while dbm0_to_amplitude gives the peak,
  // so the two scales are checked against each other.
  const signal s = tone(1000.0, -10.0, 8000);
  EXPECT_NEAR(power_to_dbm0(mean_square(s)), -10.0, 0.01);
}

TEST(Synth, NoiseAtGivenSnr) {
  signal s = tone(1200.0, -20.0, 80000);
  const double before = mean_square(s);
  add_noise_snr(s, 10.0, 42);
  // Subtracting the powers isolates the noise because tone and noise are almost uncorrelated over
  // so many samples. The tolerance covers the remaining cross term.
  const double noise = mean_square(s) - before;
  EXPECT_NEAR(10.0 * std::log10(before / noise), 10.0, 0.2);
}

TEST(Synth, NoiseIsDeterministicPerSeed) {
  EXPECT_EQ(to_pcm(white_noise(100, -20, 7)), to_pcm(white_noise(100, -20, 7)));
  EXPECT_NE(to_pcm(white_noise(100, -20, 7)), to_pcm(white_noise(100, -20, 8)));
}

TEST(Synth, PcmRoundsAndClips) {
  const auto p = to_pcm({0.4, 0.6, -0.6, 40000.0, -40000.0});
  EXPECT_EQ(p, (std::vector<int16_t>{0, 1, -1, 32767, -32768}));
}

TEST(Synth, DtmfKeypad) {
  EXPECT_DOUBLE_EQ(dtmf_frequencies('5')->row_hz, 770.0);
  EXPECT_DOUBLE_EQ(dtmf_frequencies('5')->col_hz, 1336.0);
  EXPECT_DOUBLE_EQ(dtmf_frequencies('d')->col_hz, 1633.0);
  // An unknown key gives an empty result here, whereas dtmf_key throws for it.
  EXPECT_FALSE(dtmf_frequencies('x'));
  EXPECT_EQ(dtmf_key_code('0'), 0);
  EXPECT_EQ(dtmf_key_code('*'), 14);
  EXPECT_EQ(dtmf_key_code('#'), 15);
  EXPECT_EQ(dtmf_key_char(10), 'A');
  // Two keys of 50 ms tone and 50 ms pause make four spans of 400 samples, at 8 samples per
  // millisecond.
  EXPECT_EQ(dtmf_sequence("12", {.tone_ms = 50, .pause_ms = 50}).size(), 4u * 400u);
  EXPECT_THROW(dtmf_key('x'), std::invalid_argument);
}

}  // namespace
}  // namespace tessic::synth
