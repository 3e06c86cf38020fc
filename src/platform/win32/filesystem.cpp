// Windows file system: '\'-separated paths with drive letters, through the
// narrow (ANSI) kernel calls, whose paths hold at most MAX_PATH - 1 characters.
#include "src/platform/filesystem.h"

#include <windows.h>

#include <share.h>

namespace tessic::platform {

char path_separator() noexcept { return '\\'; }

// "C:" is a drive. The first two components of a UNC path ("\\server\share")
// name a network share's root, which no one can create either: without this
// the walk would stop at "\" and a host started from a share would never log.
bool is_drive_prefix(const std::string& prefix) noexcept {
  if (prefix.size() == 2 && prefix[1] == ':') return true;
  if (prefix.size() < 2 || prefix[0] != '\\' || prefix[1] != '\\') return prefix == "\\";
  // "\\", "\\server" and "\\server\share": at most one separator after the leading pair.
  const std::size_t sep = prefix.find('\\', 2);
  return sep == std::string::npos || prefix.find('\\', sep + 1) == std::string::npos;
}

std::size_t max_path_length() noexcept { return MAX_PATH - 1; }

bool executable_path(std::string& path) noexcept {
  path.clear();
  char buffer[MAX_PATH];
  // A name that does not fit comes back cut to MAX_PATH - 1 characters with
  // the full count: treat that as failure rather than log beside a wrong name.
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  try {
    path.assign(buffer, n);
  } catch (...) {
    path.clear();
    return false;
  }
  return true;
}

bool is_directory(const std::string& path) noexcept {
  // FindFirstFileA takes a pattern: a prefix with wildcards would match some
  // other entry, and such a name cannot be a folder of a real path anyway.
  if (path.find_first_of("*?") != std::string::npos) return false;
  WIN32_FIND_DATAA found;
  const HANDLE h = ::FindFirstFileA(path.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool create_directory(const std::string& path, folder_access /*access*/) noexcept {
  return ::CreateDirectoryA(path.c_str(), nullptr) != 0;
}

std::FILE* open_shared_append(const std::string& path) noexcept {
  // Text mode: the run-time library stores every '\n' as CR LF.
  return ::_fsopen(path.c_str(), "at", _SH_DENYNO);
}

}  // namespace tessic::platform
