// What a fuzz target that creates tools sets up once, in LLVMFuzzerInitialize:
// a private profile file, removed at exit, so that a run never reads or
// writes the user's; and an exception log that costs nothing (a link to
// /dev/null beside the program), since a throwing sink produces records by
// the thousand.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tessic::fuzzing {

inline std::filesystem::path& profile_dir() {
  static std::filesystem::path dir;
  return dir;
}

inline void remove_profile_dir() {
  std::error_code ec;
  std::filesystem::remove_all(profile_dir(), ec);
}

// name: the target's, for the folder under the temporary directory.
inline void prepare_tool_environment(const std::string& name) {
  profile_dir() = std::filesystem::temp_directory_path() / ("tessic-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(profile_dir());
  std::atexit(remove_profile_dir);
  ::setenv("TESSIC_VAXO_INI", (profile_dir() / "tessic_vaxo.ini").c_str(), 1);
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto log_dir = exe.parent_path() / "vaxo-log";
    std::filesystem::create_directories(log_dir, ec);
    const auto log = log_dir / (exe.stem().string() + ".seh");
    if (!std::filesystem::exists(std::filesystem::symlink_status(log, ec)))
      std::filesystem::create_symlink("/dev/null", log, ec);
  }
}

}  // namespace tessic::fuzzing
