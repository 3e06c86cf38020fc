// Text for the report pages: what a decoded field may hold and what the page
// gets for it.
#include "host/report/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessic::report::clock_text;
using tessic::report::fixed;
using tessic::report::html_text;
using tessic::report::text_length;

TEST(HtmlText, EscapesMarkupControlsNoncharactersAndBrokenUtf8) {
  struct row {
    std::string in;
    std::string out;
  };
  const row rows[] = {
      {"JOHN DOE", "JOHN DOE"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"A&B \"Q\" 'x'", "A&amp;B &quot;Q&quot; &#39;x&#39;"},
      {"&amp;", "&amp;amp;"},                            // already an entity: shown as typed
      {std::string("a\0b", 3), "a\\x00b"},               // NUL
      {"\t\n\r\x1b[2J", "\\x09\\x0a\\x0d\\x1b[2J"},      // C0, a terminal escape
      {"\x7f", "\\x7f"},                                 // DEL
      {"\xc2\x85\xc2\x9f", "\\x85\\x9f"},                // C1 controls (Latin-1 0x85, 0x9f as UTF-8)
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},        // Latin-1 letters pass
      {"\xef\xb7\x90\xef\xbf\xbe", "\\u{FDD0}\\u{FFFE}"},  // noncharacters
      {"\xff", "\xef\xbf\xbd"},                          // not UTF-8
      {"\xc3", "\xef\xbf\xbd"},                          // cut short
      {"\xc0\xbc", "\xef\xbf\xbd\xef\xbf\xbd"},          // overlong '<'
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xe2\x80\xae", "\xe2\x80\xae"},                  // bidi override: isolated by <bdi>, not here
  };
  for (const auto& r : rows) EXPECT_EQ(html_text(r.in), r.out) << r.in;
}

TEST(HtmlText, NumbersAndClockLabels) {
  EXPECT_EQ(fixed(1.005, 1), "1.0");
  EXPECT_EQ(fixed(-0.0001, 2), "0.00");
  EXPECT_EQ(fixed(-1.5, 1), "-1.5");
  EXPECT_EQ(clock_text(12.5, 1), "12.5");
  EXPECT_EQ(clock_text(119.0, 0), "119");
  EXPECT_EQ(clock_text(120.0, 0), "2:00");
  EXPECT_EQ(clock_text(3599.6, 0), "1:00:00");
  EXPECT_EQ(clock_text(3725.0, 0), "1:02:05");
  EXPECT_EQ(text_length("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(text_length("a\xff"), 2u);
}

}  // namespace
