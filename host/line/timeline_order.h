// A line's entries in timeline order. The line analysis gives its entries as
// they complete (a caller ID once its burst is measured, a key once its tone
// has ended, a caller ID sent as keys after its last key); the timeline has
// them by block, and within one block a line event before a caller ID before
// a key (a caller ID sent as keys in front of its first key). Entries are
// held until the line's settled block has passed them, then handed on in
// that order, each exactly once.
//
// The one home of that order: a recording's analysis and listen's lines both
// release their entries through it. Memory: the entries of the short window
// before the settled block.
#pragma once

#include "host/line/timeline_entry.h"

#include <cstddef>
#include <vector>

namespace tessic::line {

class timeline_order {
 public:
  // An entry as the line gave it. A caller ID sent as keys marks its keys,
  // held since they came, as grouped.
  void add(timeline_entry e);
  // Appends to out, in timeline order, every held entry whose block is
  // before `settled` (line_analysis::settled_block()).
  void release(std::size_t settled, std::vector<timeline_entry>& out);
  // The end of the line: every held entry.
  void release_all(std::vector<timeline_entry>& out) { release(static_cast<std::size_t>(-1), out); }
  std::size_t held() const { return held_.size(); }

 private:
  std::vector<timeline_entry> held_;  // in the order they came
};

}  // namespace tessic::line
