// Fuzz target of the profile text rules: any bytes as a profile, names and a
// value taken from the input. Checks that an edit reads back, is idempotent
// and leaves the other keys as they were.
#include "src/platform/profile_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "profile text check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessic::platform;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // Layout: section '\x01' key '\x01' value '\x01' text; missing parts are
  // fixed names, so plain INI inputs exercise the text alone.
  std::string_view parts[3] = {"device", "dtmf_thr_rowrel", "2500"};
  std::string_view text = in;
  for (auto& part : parts) {
    const std::size_t cut = text.find('\x01');
    if (cut == std::string_view::npos) break;
    part = text.substr(0, cut);
    text.remove_prefix(cut + 1);
  }
  const std::string_view section = parts[0], key = parts[1], value = parts[2];

  (void)profile_text_get_int(text, section, key, -1);
  const auto edited = profile_text_set(text, section, key, value);
  if (!edited) return 0;
  const auto read_back = profile_find_value(*edited, section, key);
  check(read_back.has_value(), "the key reads back");
  // White space around the value does not survive a read.
  const std::size_t b = value.find_first_not_of(" \t\v\f\r");
  const std::size_t e = value.find_last_not_of(" \t\v\f\r");
  check(*read_back == (b == std::string_view::npos ? std::string_view() : value.substr(b, e - b + 1)), "the value reads back");
  check(profile_text_set(*edited, section, key, value) == edited, "a second edit changes nothing");
  for (std::string_view other : {"other", "x", "a"}) {
    if (profile_find_value("[s]\n" + std::string(key) + "=1\n", "s", other)) continue;  // the same name
    check(profile_find_value(*edited, section, other) == profile_find_value(text, section, other), "other keys keep their values");
  }
  return 0;
}
