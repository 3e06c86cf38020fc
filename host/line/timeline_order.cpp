#include "host/line/timeline_order.h"

#include <algorithm>
#include <iterator>

namespace tessic::line {
namespace {

// Within one block: line events (applied before it), then a caller ID (at
// its carrier notice, or in front of its first key), then keys.
int rank(const timeline_entry& e) {
  switch (e.what) {
    case timeline_entry::kind::line_event: return 0;
    case timeline_entry::kind::caller_id: return 1;
    case timeline_entry::kind::dtmf: return 2;
  }
  return 2;
}

}  // namespace

void timeline_order::add(timeline_entry e) {
  if (e.dtmf_cid) {
    // Its keys came before it (each block once, in order) and are held still:
    // the line's settled block stays at the first of them until it is out.
    std::size_t k = 0;
    const auto& blocks = e.dtmf_cid->blocks;
    for (auto& h : held_)
      if (k < blocks.size() && h.what == timeline_entry::kind::dtmf && !h.grouped && h.block == blocks[k]) {
        h.grouped = true;
        ++k;
      }
  }
  held_.push_back(std::move(e));
}

void timeline_order::release(std::size_t settled, std::vector<timeline_entry>& out) {
  // Stable: entries of one block and rank keep the order they came in.
  std::stable_sort(held_.begin(), held_.end(), [](const timeline_entry& a, const timeline_entry& b) {
    return a.block != b.block ? a.block < b.block : rank(a) < rank(b);
  });
  std::size_t done = 0;
  while (done < held_.size() && held_[done].block < settled) ++done;
  const auto end = held_.begin() + static_cast<std::ptrdiff_t>(done);
  out.insert(out.end(), std::make_move_iterator(held_.begin()), std::make_move_iterator(end));
  held_.erase(held_.begin(), end);
}

}  // namespace tessic::line
