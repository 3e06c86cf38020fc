// Names of the temporary files outputs are written to before they take
// their own name.
#include "host/files/output_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessic::files::temporary_name;

TEST(OutputFile, TemporaryNamesFitWhereTheNameFits) {
  const std::string tail = ".tmp-12345-0-0badcafe";  // 21 bytes
  std::string euros;
  for (int i = 0; i < 80; ++i) euros += "\xe2\x82\xac";  // 240 bytes
  struct name_case {
    const char* label;
    std::string name;
    std::string want;
  };
  const name_case cases[] = {
      {"short", "call.wav", ".call.wav" + tail},
      {"just fits whole", std::string(233, 'a'), "." + std::string(233, 'a') + tail},
      {"one byte too long", std::string(234, 'a'), "." + std::string(233, 'a') + tail},
      {"the longest name", std::string(255, 'a'), "." + std::string(233, 'a') + tail},
      // Cut before a character, never inside one: 77 of 80 euro signs (231 bytes).
      {"three-byte characters", euros, "." + euros.substr(0, 231) + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string got = temporary_name(c.name, tail, 255);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), 255u);
  }
  // A folder whose names are too short for any tail: the name as it was.
  EXPECT_EQ(temporary_name("x.wav", tail, 14), ".x.wav" + tail);
}

}  // namespace
