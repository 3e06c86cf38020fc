// Test helpers shared by the tool tests: a private profile file, the
// exception log beside the test program, block feeding.
#pragma once

#include "tests/support/platform_env.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tessic::testing {

// A signal cut into 160-sample record blocks, the last one zero-padded.
inline std::vector<std::vector<int16_t>> record_blocks(const std::vector<int16_t>& pcm) {
  std::vector<std::vector<int16_t>> out;
  for (std::size_t i = 0; i < pcm.size(); i += 160) {
    const auto first = pcm.begin() + static_cast<std::ptrdiff_t>(i);
    std::vector<int16_t> b(160, 0);
    std::copy(first, first + static_cast<std::ptrdiff_t>(std::min<std::size_t>(160, pcm.size() - i)), b.begin());
    out.push_back(std::move(b));
  }
  return out;
}

// A scratch folder of the build tree, unique per name.
inline std::filesystem::path scratch_dir(const std::string& name) {
  const char* base = std::getenv("TESSIC_TEST_TMP");
  std::filesystem::path p = base ? base : std::filesystem::temp_directory_path() / "tessic-test";
  p /= name + "-" + std::to_string(testing::process_id());
  std::filesystem::create_directories(p);
  return p;
}

// Points the library's profile file at a private file (the real user
// configuration is never touched). Returns its path. On Windows the file is
// the one in the Windows directory, which is removed first.
inline std::filesystem::path use_private_profile(const std::string& name) {
#ifdef _WIN32
  (void)name;
  const auto path = testing::windows_profile("tessic_vaxo.ini");
  std::filesystem::remove_all(path);
#else
  const auto path = scratch_dir(name) / "tessic_vaxo.ini";
  testing::set_env("TESSIC_VAXO_INI", path.string());
#endif
  return path;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The exception log of this process: vaxo-log/<program>.seh beside the program.
inline std::filesystem::path own_log_file() {
  const auto exe = testing::executable_file();
  return exe.parent_path() / "vaxo-log" / (exe.stem().string() + ".seh");
}

// The "func: " lines of the records appended to the log since `offset`.
inline std::vector<std::string> logged_funcs_since(std::size_t offset) {
  const std::string text = read_file(own_log_file());
  std::vector<std::string> funcs;
  if (offset > text.size()) return funcs;
  std::istringstream in(text.substr(offset));
  std::string line;
  while (std::getline(in, line)) {
    const std::string label = "    func: ";
    if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF line ends on Windows
    if (line.rfind(label, 0) == 0) funcs.push_back(line.substr(label.size()));
  }
  return funcs;
}

inline std::size_t log_size() {
  std::error_code ec;
  const auto n = std::filesystem::file_size(own_log_file(), ec);
  return ec ? 0 : static_cast<std::size_t>(n);
}

}  // namespace tessic::testing
