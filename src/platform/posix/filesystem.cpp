// POSIX file system: '/' paths, no drives, no path-length limit.
#include "src/platform/filesystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace tessic::platform {

char path_separator() noexcept { return '/'; }

bool is_drive_prefix(const std::string&) noexcept { return false; }

std::size_t max_path_length() noexcept { return std::numeric_limits<std::size_t>::max(); }

bool executable_path(std::string& path) noexcept {
  path.clear();
  try {
    // readlink does not say how long the target is: grow until it fits.
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) return false;
      if (static_cast<std::size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n));
        path = std::move(buffer);
        return true;
      }
      if (buffer.size() > (1u << 20)) return false;
      buffer.resize(buffer.size() * 2);
    }
  } catch (...) {
    path.clear();
    return false;
  }
}

bool is_directory(const std::string& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool create_directory(const std::string& path) noexcept {
  return ::mkdir(path.c_str(), 0777) == 0;
}

std::FILE* open_shared_append(const std::string& path) noexcept {
  // POSIX opens deny nothing; append mode puts every write at the end.
  return std::fopen(path.c_str(), "a");
}

}  // namespace tessic::platform
