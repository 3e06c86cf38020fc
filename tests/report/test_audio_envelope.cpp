// The outline's columns against a plain scan of each column's samples.
#include "host/report/audio_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

}  // namespace
