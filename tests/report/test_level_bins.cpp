// Levels in merging bins: a bin holds the extremes and the sum of squares of
// exactly its units, whether the samples came one by one or in pieces, and
// the bins never pass their capacity.
#include "host/report/level_bins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using tessic::report::block_levels;
using tessic::report::level_bins;

TEST(LevelBins, EachBinHoldsExactlyItsUnits) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> v(-32768, 32767);
  struct row {
    std::size_t samples, capacity, piece;
  };
  for (const row r : {row{1, 4, 1}, row{8, 4, 3}, row{9, 4, 1000}, row{1000, 16, 7}, row{100000, 64, 1600},
                      row{4096, 4096, 100}}) {
    SCOPED_TRACE(r.samples);
    std::vector<int16_t> s(r.samples);
    for (auto& x : s) x = static_cast<int16_t>(v(rng));
    level_bins one(r.capacity), pieces(r.capacity);
    for (const int16_t x : s) one.add(x);
    for (std::size_t at = 0; at < s.size(); at += r.piece)
      pieces.add(std::span<const int16_t>(s).subspan(at, std::min(r.piece, s.size() - at)));
    const block_levels a = one.bins(), b = pieces.bins();
    EXPECT_EQ(a.low, b.low);
    EXPECT_EQ(a.high, b.high);
    EXPECT_EQ(a.squares, b.squares);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(one.units(), r.samples);
    EXPECT_LE(a.blocks(), r.capacity);
    // Bin k holds units [k * width, (k + 1) * width), the last one the rest.
    const std::size_t w = one.width();
    EXPECT_GT(a.blocks() * w * 2, r.samples < r.capacity ? 0 : r.samples);  // no coarser than it must be
    for (std::size_t k = 0; k < a.blocks(); ++k) {
      const auto from = s.begin() + static_cast<std::ptrdiff_t>(k * w);
      const auto to = s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), (k + 1) * w));
      const auto [lo, hi] = std::minmax_element(from, to);
      double squares = 0.0;
      for (auto i = from; i != to; ++i) squares += static_cast<double>(*i) * *i;
      EXPECT_EQ(a.low[k], *lo) << "bin " << k;
      EXPECT_EQ(a.high[k], *hi) << "bin " << k;
      EXPECT_EQ(a.squares[k], squares) << "bin " << k;
      EXPECT_EQ(a.count[k], static_cast<std::size_t>(to - from)) << "bin " << k;
    }
  }
}

// Merged by their owner, as the calls' bins are: an odd bin joins the partial one.
TEST(LevelBins, MergedByTheOwner) {
  level_bins b(0);
  for (int i = 0; i < 5; ++i) b.add(static_cast<int16_t>(i * 10));
  b.merge_pairs();
  EXPECT_EQ(b.width(), 2u);
  const auto l = b.bins();
  EXPECT_EQ(l.low, (std::vector<int16_t>{0, 20, 40}));
  EXPECT_EQ(l.count, (std::vector<std::size_t>{2, 2, 1}));
  b.add(50);
  b.add(60);
  EXPECT_EQ(b.bins().count, (std::vector<std::size_t>{2, 2, 2, 1}));
  EXPECT_EQ(b.units(), 7u);
}

}  // namespace
