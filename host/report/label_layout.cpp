#include "host/report/label_layout.h"

#include <algorithm>
#include <numeric>

namespace tessic::report {
namespace {

// Lanes of placed labels, in the order of their markers. A label that turns
// left may fall between earlier ones, so a lane is searched back from its
// latest label until no earlier one can reach the new one: a label ends at
// most gap + the widest label so far past its marker (or past the area's
// left edge, where labels are pushed in). An hour of keys places in linear
// time instead of quadratic.
class lane_set {
 public:
  lane_set(double area_left, double area_right, int max_lanes, double gap)
      : area_left_(area_left), area_right_(area_right), gap_(gap),
        lanes_(static_cast<std::size_t>(std::max(max_lanes, 0))) {}

  // Labels must come in order of their markers.
  label_place place(const label_request& l) {
    widest_ = std::max(widest_, l.width);
    double left = l.x + gap_;
    double right = left + l.width;
    if (right > area_right_) {
      right = l.x - gap_;
      left = right - l.width;
    }
    left = std::max(left, area_left_);
    right = std::max(right, left + std::min(l.width, area_right_ - area_left_));
    for (std::size_t k = 0; k < lanes_.size(); ++k) {
      if (clear(lanes_[k], left, right)) {
        lanes_[k].push_back({l.x, left, right});
        return {static_cast<int>(k), left, right};
      }
    }
    return {-1, left, right};
  }

 private:
  struct extent {
    double marker, left, right;
  };
  bool clear(const std::vector<extent>& lane, double left, double right) const {
    for (auto it = lane.rbegin(); it != lane.rend(); ++it) {
      if (left < it->right + gap_ && it->left < right + gap_) return false;
      if (std::max(it->marker + gap_, area_left_) + widest_ + gap_ <= left) break;
    }
    return true;
  }
  double area_left_, area_right_, gap_;
  double widest_ = 0.0;
  std::vector<std::vector<extent>> lanes_;
};

std::vector<std::size_t> by_marker(std::span<const label_request> labels) {
  std::vector<std::size_t> order(labels.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return labels[a].x < labels[b].x; });
  return order;
}

}  // namespace

std::vector<label_place> place_labels(std::span<const label_request> labels, double area_left, double area_right,
                                      int max_lanes, double gap) {
  std::vector<label_place> out(labels.size());
  lane_set lanes(area_left, area_right, max_lanes, gap);
  for (const std::size_t i : by_marker(labels)) out[i] = lanes.place(labels[i]);
  return out;
}

int lanes_used(std::span<const label_place> places) {
  int n = 0;
  for (const auto& p : places) n = std::max(n, p.lane + 1);
  return n;
}

}  // namespace tessic::report
