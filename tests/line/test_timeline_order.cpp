// A line's entries, given in the order they complete, come out in timeline
// order, each once, only when the settled block has passed them, and the
// keys of a caller ID sent as keys marked grouped.
#include "host/line/timeline_order.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using tessic::line::dtmf_cid_entry;
using tessic::line::timeline_entry;
using tessic::line::timeline_order;

timeline_entry key(std::size_t block, uint32_t code) {
  return {.what = timeline_entry::kind::dtmf, .block = block, .code = code};
}
timeline_entry line_event(std::size_t block) { return {.what = timeline_entry::kind::line_event, .block = block}; }
timeline_entry fsk_caller_id(std::size_t block) { return {.what = timeline_entry::kind::caller_id, .block = block}; }
// key_blocks must not be empty and must be ascending: the first becomes the entry's own block,
// which places it in the timeline, and the last its end block.
timeline_entry dtmf_caller_id(std::vector<std::size_t> key_blocks) {
  timeline_entry e{.what = timeline_entry::kind::caller_id, .block = key_blocks.front()};
  dtmf_cid_entry d;
  d.blocks = key_blocks;
  d.end_block = key_blocks.back();
  e.dtmf_cid = std::move(d);
  return e;
}

// "key 3@10*": key code 3 at block 10, grouped; "event@4"; "fsk@7"; "dtmf@10".
std::string label(const timeline_entry& e) {
  // There is no default case; a value outside the three kinds falls through to the "?" below,
  // which matches no expected label.
  switch (e.what) {
    case timeline_entry::kind::line_event: return "event@" + std::to_string(e.block);
    case timeline_entry::kind::caller_id: return (e.dtmf_cid ? "dtmf@" : "fsk@") + std::to_string(e.block);
    case timeline_entry::kind::dtmf:
      return "key " + std::to_string(e.code) + "@" + std::to_string(e.block) + (e.grouped ? "*" : "");
  }
  return "?";
}

// The largest std::size_t, used as a marker and not as a block number: the loop below turns it
// into a call of release_all().
constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

// One round of a case: entries go in, then a release is made and its output compared. Steps of a
// case share one timeline_order, so what a step leaves held can come out in a later one.
struct step {
  std::vector<timeline_entry> add;     // as the line completed them
  std::size_t settled;                 // then released up to this (kEnd: all)
  // An empty list is a check too: nothing may come out in that step.
  std::vector<std::string> released;  // what comes out, in order
};

struct order_case {
  const char* name;
  std::vector<step> steps;
};

// The settled block itself is not released. In the first case, settling at 10 gives nothing
// although a key at block 10 is held; the caller ID that groups this key arrives only in the next
// step, and settling at 23 then gives blocks 10 to 22 with the caller ID in front.
TEST(TimelineOrder, CompletionOrderBecomesTimelineOrder) {
  const order_case cases[] = {
      {"a caller ID sent as keys in front of its keys, which it groups",
       {{{key(10, 10), key(16, 5)}, 10, {}},
        {{key(22, 12), dtmf_caller_id({10, 16, 22})}, 23, {"dtmf@10", "key 10@10*", "key 5@16*", "key 12@22*"}}}},
      {"only the caller ID's own keys are grouped",
       {{{key(2, 1), key(4, 2), key(6, 3), dtmf_caller_id({4, 6}), key(8, 4)}, kEnd,
         {"key 1@2", "dtmf@4", "key 2@4*", "key 3@6*", "key 4@8"}}}},
      {"held until the settled block has passed it, then given once",
       {{{key(5, 7)}, 5, {}}, {{}, 6, {"key 7@5"}}, {{}, kEnd, {}}}},
      {"within a block: line event, caller ID, key",
       {{{key(7, 1), fsk_caller_id(7), line_event(7)}, 8, {"event@7", "fsk@7", "key 1@7"}}}},
      {"a later completion of an earlier block goes first",
       {{{key(30, 1), fsk_caller_id(20), line_event(25)}, 31, {"fsk@20", "event@25", "key 1@30"}}}},
      {"one block and kind keep the order they came in",
       {{{key(3, 9), key(3, 2), key(3, 5)}, kEnd, {"key 9@3", "key 2@3", "key 5@3"}}}},
      {"the end gives every held entry",
       {{{key(40, 1), key(50, 2)}, 45, {"key 1@40"}}, {{}, kEnd, {"key 2@50"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new order for each case, so no held entry or grouping carries over.
    timeline_order order;
    for (std::size_t n = 0; n < c.steps.size(); ++n) {
      SCOPED_TRACE("step " + std::to_string(n));
      const step& s = c.steps[n];
      for (const auto& e : s.add) order.add(e);
      // Empty again for each step, so an entry released a second time would show up as an extra
      // label.
      std::vector<timeline_entry> out;
      if (s.settled == kEnd)
        order.release_all(out);
      else
        order.release(s.settled, out);
      // Compared as labels, so a mismatch prints readable entries, and the grouped mark is checked
      // along with the order.
      std::vector<std::string> got;
      for (const auto& e : out) got.push_back(label(e));
      EXPECT_EQ(got, s.released);
    }
    // Each case ends with nothing held, so its last step must release whatever remains; an entry
    // left behind fails here.
    EXPECT_EQ(order.held(), 0u);
  }
}

}  // namespace
