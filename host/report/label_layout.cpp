#include "host/report/label_layout.h"

#include <algorithm>
#include <numeric>

namespace tessic::report {
namespace {

// Lanes of placed labels, each kept in order of its labels' markers. A label
// that turns left may fall between earlier ones, so a lane is searched both
// ways from the new marker's place until no further label can reach the new
// one: a label ends at most gap + the widest label past its marker (or past
// the area's left edge, where labels are pushed in), and begins at most as
// far before it.
class lane_set {
 public:
  lane_set(double area_left, double area_right, int max_lanes, double gap)
      : area_left_(area_left), area_right_(area_right), gap_(gap),
        lanes_(static_cast<std::size_t>(std::max(max_lanes, 0))) {}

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
      auto& lane = lanes_[k];
      const auto at = std::upper_bound(lane.begin(), lane.end(), l.x,
                                       [](double x, const extent& e) { return x < e.marker; });
      if (clear(lane, at, left, right)) {
        lane.insert(at, {l.x, left, right});
        return {static_cast<int>(k), left, right};
      }
    }
    return {-1, left, right};
  }

 private:
  struct extent {
    double marker, left, right;
  };
  bool overlaps(const extent& e, double left, double right) const {
    return left < e.right + gap_ && e.left < right + gap_;
  }
  bool clear(const std::vector<extent>& lane, std::vector<extent>::const_iterator at, double left,
             double right) const {
    for (auto it = at; it != lane.begin();) {
      --it;
      if (overlaps(*it, left, right)) return false;
      if (std::max(it->marker + gap_, area_left_) + widest_ + gap_ <= left) break;
    }
    for (auto it = at; it != lane.end(); ++it) {
      if (overlaps(*it, left, right)) return false;
      if (it->marker - gap_ - widest_ >= right + gap_) break;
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
