// Latin-1 <-> UTF-8: every Latin-1 byte there and back, and the UTF-8 that
// has no Latin-1 form.
#include "host/text/charset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessic::text {
namespace {

TEST(Charset, EveryLatin1ByteRoundTrips) {
  std::vector<uint8_t> all(256);
  for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<uint8_t>(b);
  const std::string utf8 = latin1_to_utf8(all);
  EXPECT_EQ(utf8.size(), 128u + 2u * 128u);  // one byte below 0x80, two above
  const auto back = utf8_to_latin1(utf8);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::vector<uint8_t>(back->begin(), back->end()), all);
}

TEST(Charset, Utf8WithoutALatin1Form) {
  struct Case {
    const char* utf8;
    bool latin1;
  };
  const Case cases[] = {
      {"J\xc3\xb6rg", true},        // U+00F6
      {"\xc2\x80\xc3\xbf", true},   // U+0080 and U+00FF, the ends
      {"", true},
      {"\xc4\x80", false},          // U+0100, just above
      {"\xe2\x82\xac", false},      // the euro sign
      {"\xf0\x9f\x98\x80", false},  // outside the BMP
      {"\xc3", false},              // cut after the lead byte
      {"\xc3\x41", false},          // lead byte without a continuation
      {"\x80", false},              // continuation without a lead
      {"\xc1\xbf", false},          // overlong form of U+007F
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_to_latin1(c.utf8).has_value(), c.latin1) << c.utf8;
  EXPECT_EQ(utf8_to_latin1("J\xc3\xb6rg"), std::string("J\xf6rg"));
}

}  // namespace
}  // namespace tessic::text
