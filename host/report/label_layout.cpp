#include "host/report/label_layout.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace tessic::report {

std::vector<label_place> place_labels(std::span<const label_request> labels, double area_left, double area_right,
                                      int max_lanes, double gap) {
  std::vector<label_place> out(labels.size());
  std::vector<std::size_t> order(labels.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return labels[a].x < labels[b].x; });
  // Lanes keep the extents of their labels in order of left edge; a label
  // that turns left may fall between earlier ones, so test against all of a
  // lane's recent labels, not only the last.
  std::vector<std::vector<std::pair<double, double>>> lanes(static_cast<std::size_t>(std::max(max_lanes, 0)));
  for (const std::size_t i : order) {
    const auto& l = labels[i];
    double left = l.x + gap;
    double right = left + l.width;
    if (right > area_right) {
      right = l.x - gap;
      left = right - l.width;
    }
    left = std::max(left, area_left);
    right = std::max(right, left + std::min(l.width, area_right - area_left));
    for (std::size_t k = 0; k < lanes.size(); ++k) {
      const bool clear = std::none_of(lanes[k].begin(), lanes[k].end(), [&](const auto& e) {
        return left < e.second + gap && e.first < right + gap;
      });
      if (clear) {
        lanes[k].emplace_back(left, right);
        out[i] = {static_cast<int>(k), left, right};
        break;
      }
    }
    if (out[i].lane < 0) out[i] = {-1, left, right};
  }
  return out;
}

int lanes_used(std::span<const label_place> places) {
  int n = 0;
  for (const auto& p : places) n = std::max(n, p.lane + 1);
  return n;
}

}  // namespace tessic::report
