// The outline's columns against a plain scan of each column's samples.
#include "host/report/audio_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <vector>

namespace {

using tessic::report::make_envelope;

TEST(AudioEnvelope, EachColumnHoldsItsExtremes) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> v(-32768, 32767);
  struct row {
    std::size_t samples, columns;
  };
  // Fewer samples than columns, exact multiples, remainders, one sample.
  for (const row r : {row{1, 5}, row{7, 10}, row{10, 10}, row{1000, 7}, row{28800, 1088}, row{160, 1}}) {
    std::vector<int16_t> s(r.samples);
    for (auto& x : s) x = static_cast<int16_t>(v(rng));
    const auto e = make_envelope(s, r.columns);
    ASSERT_EQ(e.low.size(), r.columns);
    ASSERT_EQ(e.samples, r.samples);
    for (std::size_t c = 0; c < r.columns; ++c) {
      const std::size_t from = c * r.samples / r.columns;
      const std::size_t to = std::min(r.samples, std::max((c + 1) * r.samples / r.columns, from + 1));
      const auto [lo, hi] = std::minmax_element(s.begin() + std::min(from, r.samples - 1), s.begin() + to);
      EXPECT_EQ(e.low[c], *lo) << r.samples << "/" << r.columns << " column " << c;
      EXPECT_EQ(e.high[c], *hi);
    }
    // Every sample is in some column: the overall extremes are there.
    EXPECT_EQ(*std::min_element(e.low.begin(), e.low.end()), *std::min_element(s.begin(), s.end()));
    EXPECT_EQ(*std::max_element(e.high.begin(), e.high.end()), *std::max_element(s.begin(), s.end()));
  }
  EXPECT_TRUE(make_envelope({}, 100).low.empty());
}

// The RMS level per column, in dB against full scale: known signals read
// their known levels, and any column matches a plain sum over its samples.
TEST(AudioEnvelope, RmsLevelOfEachColumn) {
  struct row {
    const char* what;
    std::vector<int16_t> samples;
    double db;
  };
  std::vector<int16_t> sine(8000), square(800), quiet(800, 0);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int16_t>(std::lround(3276.8 * std::sin(2.0 * 3.14159265358979 * 1000.0 * static_cast<double>(i) / 8000.0)));
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 32767 : -32768;
  quiet[400] = 1;
  const row rows[] = {
      {"sine at a tenth of full scale", sine, -20.0 - 3.0103},
      {"full-scale square", square, 0.0},
      {"one step in 800 of silence", quiet, 20.0 * std::log10(1.0 / 32768.0) - 10.0 * std::log10(800.0)},
  };
  for (const auto& r : rows) {
    const auto e = make_envelope(r.samples, 1);
    EXPECT_NEAR(e.rms_db[0], r.db, 0.01) << r.what;
  }
  EXPECT_TRUE(std::isinf(make_envelope(std::vector<int16_t>(100, 0), 4).rms_db[2]));
  // Random columns against a plain sum.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> v(-32768, 32767);
  std::vector<int16_t> s(28800);
  for (auto& x : s) x = static_cast<int16_t>(v(rng));
  const auto e = make_envelope(s, 1088);
  for (std::size_t c = 0; c < 1088; ++c) {
    const std::size_t from = c * s.size() / 1088, to = (c + 1) * s.size() / 1088;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    ASSERT_NEAR(e.rms_db[c], 10.0 * std::log10(sum / static_cast<double>(to - from) / (32768.0 * 32768.0)), 1e-9) << c;
  }
}

// A stretch outlined from the blocks' levels reads as the same stretch
// outlined from its samples wherever columns fall on whole blocks; a last,
// short block counts its own samples.
TEST(AudioEnvelope, StretchFromBlocksIsTheStretchFromSamples) {
  using tessic::report::block_levels;
  using tessic::report::gather;
  using tessic::report::make_block_levels;
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> v(-32768, 32767);
  std::vector<int16_t> s(160 * 500 + 37);
  for (auto& x : s) x = static_cast<int16_t>(v(rng) / (1 + static_cast<int>(&x - s.data()) / 8000));
  const block_levels b = make_block_levels(s);
  ASSERT_EQ(b.blocks(), 501u);
  EXPECT_EQ(b.count.back(), 37u);
  struct row {
    std::size_t first, last, columns;
  };
  for (const row r : {row{0, 500, 100}, row{40, 100, 60}, row{7, 307, 3}, row{499, 501, 2}, row{0, 501, 1}}) {
    const auto e = gather(b, r.first, r.last, r.columns);
    const std::size_t to = std::min(s.size(), r.last * 160);
    const auto want = make_envelope(std::span<const int16_t>(s).subspan(r.first * 160, to - r.first * 160), r.columns);
    ASSERT_EQ(e.low.size(), r.columns);
    EXPECT_EQ(e.samples, to - r.first * 160);
    if (r.last == 501) {
      // With the short block the samples' columns no longer fall on blocks: the extremes of the whole agree.
      EXPECT_EQ(*std::min_element(e.low.begin(), e.low.end()), *std::min_element(want.low.begin(), want.low.end()));
      EXPECT_EQ(*std::max_element(e.high.begin(), e.high.end()), *std::max_element(want.high.begin(), want.high.end()));
      continue;
    }
    for (std::size_t c = 0; c < r.columns; ++c) {
      EXPECT_EQ(e.low[c], want.low[c]) << r.first << " " << c;
      EXPECT_EQ(e.high[c], want.high[c]);
      EXPECT_NEAR(e.rms_db[c], want.rms_db[c], 1e-9);
    }
  }
  EXPECT_TRUE(gather(b, 600, 700, 4).low.empty());
  EXPECT_TRUE(gather(b, 10, 10, 4).low.empty());
}

}  // namespace
