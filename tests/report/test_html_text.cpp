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
      // Bidirectional embeddings, overrides and isolates, which would reorder
      // what follows where no <bdi> isolates it (a title, a tooltip).
      {"evil\xe2\x80\xaevaw.exe", "evil\\u{202E}vaw.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u{202A}\\u{202B}\\u{202C}\\u{202D}"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\xe2\x80\x8f\xe2\x81\xa5", "\xe2\x80\x8f\xe2\x81\xa5"},  // a mark and U+2065 next to them pass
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
