// Line events: the events file, the --event option and the block schedule.
#include "host/events/line_event_list.h"
#include "tessic_vtool.h"

#include <gtest/gtest.h>

namespace tessic::events {
namespace {

// Times may lack digits on one side of the point ("3." and ".5"), a tab separates as well as a
// space, a carriage return before the newline is dropped, and the last line needs no newline.
TEST(LineEvents, FileWithCommentsAndBlankLines) {
  const auto r = parse_line_events(
      "# a test call\n"
      "\n"
      "0 plug-in\n"
      "  0.5\tring   # first ring\n"
      "2.25 ring-cancel\r\n"
      "3. hook-off\n"
      ".5 line-reset\n"
      "12 hook-on\n"
      "13 plug-out");
  ASSERT_FALSE(r.error) << r.error->message;
  // File order, not time order: 0.5 line-reset stays after 3.0 hook-off, because sorting is left
  // to schedule().
  const std::vector<std::pair<double, uint32_t>> want{
      {0.0, TESSIC_EVENT_PLUG_IN},    {0.5, TESSIC_EVENT_RINGING},    {2.25, TESSIC_EVENT_RING_CANCEL},
      {3.0, TESSIC_EVENT_HOOK_OFF},   {0.5, TESSIC_EVENT_LINE_RESET}, {12.0, TESSIC_EVENT_HOOK_ON},
      {13.0, TESSIC_EVENT_PLUG_OUT}};
  // Must stop the test on a mismatch, since the loop below indexes r.events by the size of want.
  ASSERT_EQ(r.events.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_DOUBLE_EQ(r.events[i].seconds, want[i].first);
    EXPECT_EQ(r.events[i].code, want[i].second);
  }
  EXPECT_TRUE(parse_line_events("").events.empty());
  EXPECT_FALSE(parse_line_events("").error);
  EXPECT_FALSE(parse_line_events("\n\n# only comments\n").error);
}

TEST(LineEvents, BadLinesAreNamed) {
  struct bad_case {
    const char* text;
    std::size_t line;
    const char* says;
    std::size_t before;  // events parsed before the bad line
  };
  const bad_case cases[] = {
      {"1 ring\n2 hookoff\n", 2, "unknown event 'hookoff'", 1},
      {"ring 1\n", 1, "bad time 'ring'", 0},
      {"\n\n-1 ring\n", 3, "bad time '-1'", 0},
      {"+1 ring\n", 1, "bad time", 0},
      {"1e3 ring\n", 1, "bad time", 0},
      {"inf ring\n", 1, "bad time", 0},
      {"nan ring\n", 1, "bad time", 0},
      {"0x10 ring\n", 1, "bad time", 0},
      {"1,5 ring\n", 1, "bad time", 0},
      {"1 ring hook-off\n", 1, "unexpected text", 0},
      {"5\n", 1, "expected 'SECONDS EVENT'", 0},
      {"1 RING\n", 1, "unknown event", 0},
      {"1 ring\n\x01\x02 ring\n", 2, "bad time '\\x01\\x02'", 1},
      {"1 r\xe9ing\n", 1, "unknown event 'r\\xe9ing'", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_line_events(c.text);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, c.line);
    // A substring match, so a message may say more than the row lists. Unprintable bytes must
    // appear in it as escapes: byte 0x01 becomes the four characters \x01.
    EXPECT_NE(r.error->message.find(c.says), std::string::npos) << r.error->message;
    EXPECT_EQ(r.events.size(), c.before);
  }
}

TEST(LineEvents, OptionValues) {
  const auto ok = parse_event_option("12.5:hook-off");
  ASSERT_FALSE(ok.error);
  ASSERT_EQ(ok.events.size(), 1u);
  EXPECT_DOUBLE_EQ(ok.events[0].seconds, 12.5);
  EXPECT_EQ(ok.events[0].code, TESSIC_EVENT_HOOK_OFF);
  for (const char* bad : {"12.5", "12.5:", ":ring", "x:ring", "1:hook off", "1:ring:2", ""}) {
    SCOPED_TRACE(bad);
    const auto r = parse_event_option(bad);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, 0u);
    EXPECT_TRUE(r.events.empty());
  }
}

TEST(LineEvents, NamesRoundTrip) {
  // Relies on the event codes being consecutive from plug-in to ring-cancel; a code added after
  // ring-cancel needs a new upper bound here.
  for (uint32_t code = TESSIC_EVENT_PLUG_IN; code <= TESSIC_EVENT_RING_CANCEL; ++code)
    EXPECT_EQ(event_code(event_name(code)), code);
  EXPECT_FALSE(event_code("hook_off"));
  EXPECT_EQ(event_name(99), "unknown");
  EXPECT_NE(event_names().find("ring-cancel"), std::string::npos);
}

TEST(LineEvents, BlockThatContainsTheTime) {
  // Blocks last 20 ms and a boundary belongs to the later block: 0.0199 gives 0, 0.02 gives 1.
  // 1e300 checks the upper limit, as its quotient is too large for any std::size_t.
  const std::pair<double, std::size_t> cases[] = {
      {0.0, 0}, {0.0199, 0}, {0.02, 1}, {0.0399, 1}, {0.04, 2}, {0.3, 15}, {12.5, 625}, {59.99, 2999}, {1e300, 56250000000000}};
  for (const auto& [t, block] : cases) EXPECT_EQ(block_of(t), block) << t;
}

TEST(LineEvents, ScheduleSortsAndAddsThePlugIn) {
  // 1.0 and 1.005 both fall in block 50 (1.005 / 0.02 = 50.25) and 3.0 in block 150; the added
  // plug-in makes four.
  const auto s = schedule({{3.0, TESSIC_EVENT_HOOK_OFF}, {1.0, TESSIC_EVENT_RINGING}, {1.005, TESSIC_EVENT_RING_CANCEL}});
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].code, TESSIC_EVENT_PLUG_IN);
  EXPECT_DOUBLE_EQ(s[0].seconds, 0.0);
  EXPECT_EQ(s[1].code, TESSIC_EVENT_RINGING);
  EXPECT_EQ(s[2].code, TESSIC_EVENT_RING_CANCEL);
  EXPECT_EQ(s[3].code, TESSIC_EVENT_HOOK_OFF);
  // Same block: the given order stands, even against the exact times.
  const auto same = schedule({{1.01, TESSIC_EVENT_HOOK_OFF}, {1.0, TESSIC_EVENT_RINGING}});
  // Index 0 is the added plug-in. 1.01 is also in block 50, so the sort must compare blocks, not
  // seconds, and be stable.
  EXPECT_EQ(same[1].code, TESSIC_EVENT_HOOK_OFF);
  // The events' own plug-in replaces the one at 0.
  const auto own = schedule({{2.0, TESSIC_EVENT_PLUG_IN}, {0.5, TESSIC_EVENT_RINGING}});
  ASSERT_EQ(own.size(), 2u);
  // A given plug-in is sorted like other events, not moved to the front: block 25 comes before
  // block 100.
  EXPECT_EQ(own[0].code, TESSIC_EVENT_RINGING);
  EXPECT_EQ(own[1].code, TESSIC_EVENT_PLUG_IN);
}

}  // namespace
}  // namespace tessic::events
