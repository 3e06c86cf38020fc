// Label lanes: no two labels overlap, none leaves the area, and a label
// sits by its marker.
#include "host/report/label_layout.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using namespace tessic::report;

TEST(LabelLayout, CrowdedMarkersNeverOverlap) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    // Half the trials crowd the right edge, where labels turn left among earlier ones.
    std::uniform_real_distribution<double> x(trial % 2 ? 100.0 : 900.0, 1100.0), w(10.0, 250.0);
    std::vector<label_request> req(1 + trial % 40);
    for (auto& r : req) r = {x(rng), w(rng)};
    const auto places = place_labels(req, 100.0, 1100.0, trial % 3 ? 6 : 2, 3.0);
    ASSERT_EQ(places.size(), req.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
      const auto& p = places[i];
      if (p.lane < 0) continue;
      EXPECT_GE(p.left, 100.0);
      EXPECT_LE(p.right, 1100.0 + 1e-9);
      EXPECT_NEAR(p.right - p.left, req[i].width, 1e-9);
      // Beside its marker, right or left of it (or pushed in at the area's left edge).
      EXPECT_TRUE(std::abs(p.left - (req[i].x + 3.0)) < 1e-9 || std::abs(p.right - (req[i].x - 3.0)) < 1e-9 ||
                  p.left == 100.0);
      for (std::size_t j = i + 1; j < places.size(); ++j) {
        if (places[j].lane != p.lane) continue;
        EXPECT_TRUE(p.right + 3.0 <= places[j].left || places[j].right + 3.0 <= p.left) << trial;
      }
    }
  }
}

TEST(LabelLayout, LanesFillInOrderAndRunOut) {
  // Five wide labels on one spot: one per lane, the rest without a place.
  const std::vector<label_request> req(5, {500.0, 100.0});
  const auto places = place_labels(req, 0.0, 1000.0, 3, 3.0);
  EXPECT_EQ(places[0].lane, 0);
  EXPECT_EQ(places[1].lane, 1);
  EXPECT_EQ(places[2].lane, 2);
  EXPECT_EQ(places[3].lane, -1);
  EXPECT_EQ(lanes_used(places), 3);
  // Far apart: all in the first lane; one at the right edge turns left.
  const std::vector<label_request> apart{{10.0, 50.0}, {300.0, 50.0}, {990.0, 50.0}};
  const auto p2 = place_labels(apart, 0.0, 1000.0, 3, 3.0);
  for (const auto& p : p2) EXPECT_EQ(p.lane, 0);
  EXPECT_DOUBLE_EQ(p2[2].right, 987.0);
}

}  // namespace
