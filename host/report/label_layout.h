// Places the labels of markers on a time axis in lanes so that no two
// overlap: each label goes in the first lane where it clears the labels
// already there, to the right of its marker, or to the left when it would
// pass the right edge.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tessic::report {

struct label_request {
  double x = 0.0;      // the marker
  double width = 0.0;  // of the label
};

struct label_place {
  int lane = -1;        // 0 at the top; -1: no lane had room (shown as a tooltip only)
  double left = 0.0;    // extent of the label
  double right = 0.0;
};

// gap: space kept between the marker and its label, and between two labels.
std::vector<label_place> place_labels(std::span<const label_request> labels, double area_left, double area_right,
                                      int max_lanes, double gap);

// The lanes used (highest lane + 1), 0 for none.
int lanes_used(std::span<const label_place> places);

}  // namespace tessic::report
