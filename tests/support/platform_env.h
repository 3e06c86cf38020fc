// What the tests need from the operating system, for POSIX and Windows builds
// alike: environment variables, the process id, the running executable, the
// profile file a bare name resolves to on Windows, and text as the platform's
// text-mode files store it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tessic::testing {

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");  // an empty value removes the variable
#else
  ::unsetenv(name);
#endif
}

inline long process_id() {
#ifdef _WIN32
  return static_cast<long>(::GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

// The full path of the running test program.
inline std::filesystem::path executable_file() {
#ifdef _WIN32
  char buffer[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::string(buffer, n < MAX_PATH ? n : 0));
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

// Text as a text-mode file stores it: every "\n" becomes "\r\n" on Windows.
inline std::string native_text(const std::string& text) {
#ifdef _WIN32
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return text;
#endif
}

#ifdef _WIN32
// Where the system's profile calls keep a profile given by its bare name: the
// Windows directory (shared by every program of the machine, which is why the
// tests that use it hold one CTest lock).
inline std::filesystem::path windows_profile(const char* name) {
  char dir[MAX_PATH];
  const UINT n = ::GetWindowsDirectoryA(dir, MAX_PATH);
  return std::filesystem::path(std::string(dir, n < MAX_PATH ? n : 0)) / name;
}
#endif

}  // namespace tessic::testing
