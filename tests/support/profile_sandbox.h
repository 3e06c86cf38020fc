// Test fixture helper: points every profile location at a fresh folder of the
// running test, under TESSIC_TEST_TMP (or the system temp folder), so that no
// test ever reads or writes the user's real configuration.
//
// On Windows a bare profile name always means the file in the Windows
// directory: there ini() is that file, removed when the sandbox is made and
// again when it goes, and dir() is still the test's own scratch folder.
#pragma once

#include "tests/support/platform_env.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tessic::testing {

class profile_sandbox {
 public:
  profile_sandbox() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = testing::scratch_dir(name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
#ifdef _WIN32
    ini_ = windows_profile("tessic_vaxo.ini");
    std::filesystem::remove_all(ini_);
#else
    ini_ = dir_ / "tessic_vaxo.ini";
    // Every location a bare profile name can resolve to lies in the sandbox.
    set_env("TESSIC_VAXO_INI", ini_.string());
    set_env("XDG_CONFIG_HOME", (dir_ / "xdg").string());
    set_env("HOME", (dir_ / "home").string());
#endif
  }
  ~profile_sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
#ifdef _WIN32
    std::filesystem::remove_all(ini_, ec);
#endif
  }
  profile_sandbox(const profile_sandbox&) = delete;
  profile_sandbox& operator=(const profile_sandbox&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& ini() const { return ini_; }

  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The file's bytes, or nullopt when it does not exist as a regular file.
  static std::optional<std::string> read(const std::filesystem::path& p) {
    if (!std::filesystem::is_regular_file(p)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path ini_;
};

}  // namespace tessic::testing
