// Fuzz target of the profile text rules and of the profile file calls: any
// bytes as a profile, names and a value taken from the input. Checks that an
// edit reads back, is idempotent, changes at most one line of the text (the
// others stay byte for byte) and leaves the other keys as they were, and that
// the file calls read and write exactly what the text rules say.
#include "src/platform/profile.h"
#include "src/platform/profile_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

using namespace tessic::platform;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "profile text check failed: %s\n", what);
  std::abort();
}

// Bytes of the original outside the edit are kept: the part of the text that
// differs lies within one of its lines, and at most a section line, a key line
// and a line ending are added.
void check_one_line_changed(std::string_view before, std::string_view after) {
  std::size_t lp = 0;
  while (lp < before.size() && lp < after.size() && before[lp] == after[lp]) ++lp;
  std::size_t ls = 0;
  while (ls < before.size() - lp && ls < after.size() - lp && before[before.size() - 1 - ls] == after[after.size() - 1 - ls])
    ++ls;
  const std::string_view old_part = before.substr(lp, before.size() - lp - ls);
  check(old_part.find('\n') == std::string_view::npos, "the edit stays within one line");
  const std::string_view new_part = after.substr(lp, after.size() - lp - ls);
  std::size_t added = 0;
  for (const char c : new_part) added += c == '\n';
  check(added <= 3, "an edit adds at most three line ends");
}

std::filesystem::path g_scratch_dir;

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(g_scratch_dir, ec);
}

std::filesystem::path scratch_profile() {
  // tmpfs where there is one: the writer syncs every file it replaces.
  std::error_code ec;
  g_scratch_dir = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
  g_scratch_dir /= "tessic-fuzz-profile-" + std::to_string(::getpid());
  std::filesystem::create_directories(g_scratch_dir, ec);
  std::atexit(remove_scratch);
  return g_scratch_dir / "fuzz.ini";
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file calls against the text rules, with the same text in a real file.
void check_file_calls(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  for (std::string_view s : {section, key, value})
    if (s.find('\0') != std::string_view::npos) return;  // not expressible as C strings
  static const std::filesystem::path file = scratch_profile();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const std::string s(section), k(key), v(value), f = file.string();
  check(profile_get_int(s.c_str(), k.c_str(), -7, f.c_str()) == profile_text_get_int(text, s, k, -7), "file read = text read");
  const auto expected = profile_text_set(text, s, k, v);
  const bool written = profile_write_string(s.c_str(), k.c_str(), v.c_str(), f.c_str());
  check(written == expected.has_value(), "file write succeeds exactly when the text edit does");
  check(slurp(file) == (expected ? *expected : std::string(text)), "the file holds the edited text, or is untouched");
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
  check_file_calls(text, section, key, value);
  if (!edited) return 0;
  const auto read_back = profile_find_value(*edited, section, key);
  check(read_back.has_value(), "the key reads back");
  // White space around the value does not survive a read.
  const std::size_t b = value.find_first_not_of(" \t\v\f\r");
  const std::size_t e = value.find_last_not_of(" \t\v\f\r");
  check(*read_back == (b == std::string_view::npos ? std::string_view() : value.substr(b, e - b + 1)), "the value reads back");
  check(profile_text_set(*edited, section, key, value) == edited, "a second edit changes nothing");
  check_one_line_changed(text, *edited);
  for (std::string_view other : {"other", "x", "a"}) {
    if (profile_find_value("[s]\n" + std::string(key) + "=1\n", "s", other)) continue;  // the same name
    check(profile_find_value(*edited, section, other) == profile_find_value(text, section, other), "other keys keep their values");
  }
  return 0;
}
