// Calls read from line events, bursts and keys: where each begins and ends,
// what belongs to it, how long the handset was off hook.
#include "host/report/call_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tessic::report;

// Records from a compact script: "0.2 ring", "0.9 cid ok", "2 key 5",
// "3 cid-dtmf ok 0.5" (a caller ID sent as keys from 3 s, 0.5 s long).
std::vector<json> records(const std::vector<std::string>& script, double duration) {
  std::vector<json> out;
  for (const auto& line : script) {
    // The first space ends the time, and all that follows stays in one piece, so a status or event
    // name reaches the record unaltered.
    const auto sp = line.find(' ');
    const double t = std::stod(line.substr(0, sp));
    const std::string rest = line.substr(sp + 1);
    if (rest.rfind("key ", 0) == 0) {
      out.push_back({{"time", t}, {"event", "dtmf"}, {"key", rest.substr(4)}});
    } else if (rest.rfind("cid-dtmf ", 0) == 0) {
      // The search starts at 9, the length of the prefix, to find the space between status and
      // length. "cid-dtmf ok 1.3" gives status "ok" and, from a start of 0.3, an end_time of 1.6.
      const auto sp2 = rest.find(' ', 9);
      out.push_back({{"time", t}, {"event", "caller_id"}, {"standard", "dtmf"}, {"status", rest.substr(9, sp2 - 9)},
                     {"end_time", t + std::stod(rest.substr(sp2 + 1))}, {"fields", {{"number", "4512"}}}});
    } else if (rest.rfind("cid ", 0) == 0) {
      out.push_back({{"time", t}, {"event", "caller_id"}, {"standard", "fsk"}, {"status", rest.substr(4)},
                     {"end_time", t + 0.3}, {"fields", {{"number", "555"}, {"name", "ANN"}}}});
    } else {
      // Whatever matches no prefix becomes a line event named by the whole rest, so a misspelt
      // script line is not rejected here.
      out.push_back({{"time", t}, {"event", "line_event"}, {"name", rest}});
    }
  }
  // The summary comes last and has no time. Its duration is what ends a call still off hook: from
  // 0.5 in a 5 s recording, 4.5 s off hook.
  out.push_back({{"event", "summary"}, {"ok", true}, {"duration", duration}});
  return out;
}

TEST(CallList, CallsFromTheirEvents) {
  // Times are in seconds. An off_hook of 0 also states that the call has no hook_off at all, and
  // keys holds the call's own keys joined in order.
  struct want_call {
    double from, to, off_hook;
    std::size_t bursts;
    std::string keys;
  };
  struct row {
    const char* what;
    std::vector<std::string> script;
    double duration;
    std::vector<want_call> calls;
  };
  // Rings 5 or 6 s apart stay in one call, while 14 s apart they make two. A call that goes quiet
  // ends at its last event, 16.0, not at the recording's 60. With a caller ID sent as keys, the
  // call begins at the burst, 0.3, and the keys up to its end at 1.6 are left out, which leaves
  // "1".
  const row rows[] = {
      {"answered", {"0 plug-in", "0.2 ring", "0.9 cid ok", "1.6 hook-off", "2 key 1", "2.2 key 2", "3 hook-on"}, 4,
       {{0.2, 3.0, 1.4, 1, "12"}}},
      {"two, the second unanswered and going quiet",
       {"0 plug-in", "0.2 ring", "1.6 hook-off", "3 hook-on", "10 ring", "10.7 cid truncated", "16 ring"}, 60,
       {{0.2, 3.0, 1.4, 0, ""}, {10.0, 16.0, 0.0, 1, ""}}},
      {"rings further apart than a call's", {"1 ring", "6 ring", "20 ring"}, 30, {{1.0, 6.0, 0, 0, ""}, {20.0, 20.0, 0, 0, ""}}},
      {"ringing cancelled", {"1 ring", "1.5 cid ok", "3 ring-cancel", "4 ring"}, 6,
       {{1.0, 3.0, 0.0, 1, ""}, {4.0, 4.0, 0.0, 0, ""}}},
      {"still off hook at the end", {"0.5 hook-off", "1 key 9"}, 5, {{0.5, 5.0, 4.5, 0, "9"}}},
      {"a line reset ends it", {"1 ring", "2 hook-off", "2.5 line-reset", "2.6 key 4"}, 4,
       {{1.0, 2.5, 0.5, 0, ""}, {2.6, 2.6, 0.0, 0, "4"}}},
      // A caller ID sent as keys before the first ring: its keys are its own, not the call's.
      {"caller ID sent as keys",
       {"0.3 cid-dtmf ok 1.3", "0.3 key A", "0.4 key 4", "1.6 key C", "2 ring", "2.6 hook-off", "3 key 1", "3.5 hook-on"},
       4, {{0.3, 3.5, 0.9, 1, "1"}}},
      {"nothing but the plug-in", {"0 plug-in"}, 3, {}},
  };
  for (const auto& r : rows) {
    const auto recs = records(r.script, r.duration);
    const call_view v = read_call_view(recs);
    const auto calls = find_calls(v);
    // Stops the whole test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(calls.size(), r.calls.size()) << r.what;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto& c = calls[i];
      const auto& w = r.calls[i];
      EXPECT_DOUBLE_EQ(c.from, w.from) << r.what << " call " << i;
      EXPECT_DOUBLE_EQ(c.to, w.to) << r.what << " call " << i;
      // A difference of two times, such as 3.0 - 1.6, carries rounding, hence the tolerance.
      EXPECT_NEAR(c.off_hook, w.off_hook, 1e-9) << r.what << " call " << i;
      EXPECT_EQ(c.hook_off.has_value(), w.off_hook > 0) << r.what << " call " << i;
      EXPECT_EQ(c.bursts.size(), w.bursts) << r.what << " call " << i;
      std::string keys;
      // A call holds positions in the view's key list, not the keys themselves.
      for (const std::size_t k : c.keys) keys += v.keys[k].key;
      EXPECT_EQ(keys, w.keys) << r.what << " call " << i;
    }
  }
}

TEST(CallList, CallerOfACall) {
  // The first two rings make one call with two bursts. The rings at 15 and 30 each start another,
  // the former without a burst, the latter with only a failed one.
  const auto recs = records({"0.2 ring", "0.9 cid truncated", "5 ring", "5.5 cid ok", "15 ring", "30 ring", "30.5 cid bad_checksum"}, 40);
  const call_view v = read_call_view(recs);
  const auto calls = find_calls(v);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(call_caller_text(v, calls[0]), "555 ANN");  // the valid message of the call, not its first burst
  EXPECT_EQ(calls[0].bursts.size(), 2u);
  EXPECT_EQ(call_caller_text(v, calls[1]), "none");
  // With no valid message in the call, the text is the status of the failed burst.
  EXPECT_EQ(call_caller_text(v, calls[2]), "bad_checksum");
}

}  // namespace
