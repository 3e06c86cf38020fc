// POSIX file system: '/' paths, no drives, no path-length limit.
#include "src/platform/filesystem.h"
#include "src/platform/posix/safe_open.h"

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

bool create_directory(const std::string& path, folder_access access) noexcept {
  return ::mkdir(path.c_str(), access == folder_access::owner_only ? 0700 : 0777) == 0;
}

std::FILE* open_shared_append(const std::string& path) noexcept {
  // POSIX opens deny nothing; append mode puts every write at the end. Only
  // a regular file, opened without blocking: a FIFO at the log's name would
  // otherwise hold every logging thread in the open.
  const posix::opened_file f = posix::open_own_file(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (f.status != posix::open_status::ok) return nullptr;
  std::FILE* file = ::fdopen(f.fd, "a");
  if (file == nullptr) ::close(f.fd);
  return file;
}

}  // namespace tessic::platform
