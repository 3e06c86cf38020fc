#include "src/platform/posix/safe_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tessic::platform::posix {
namespace {

// Follows the chain of links from path to the file it ends at, checking that
// each link has owner. False when a link has another owner or the chain is
// too long or unreadable.
bool links_owned_by(const std::string& path, uid_t owner) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    if (st.st_uid != owner) return false;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    const std::string to(buf, static_cast<std::size_t>(n));
    if (to[0] == '/') {
      at = to;
    } else {
      const std::size_t slash = at.rfind('/');
      at = slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
  }
  return false;
}

}  // namespace

opened_file open_own_file(const std::string& path, int flags, mode_t mode) noexcept {
  opened_file out;
  try {
    struct stat link {};
    const bool exists = ::lstat(path.c_str(), &link) == 0;
    if (!exists && errno != ENOENT) return out;
    if (!exists && (flags & O_CREAT) == 0) {
      out.status = open_status::missing;
      return out;
    }
    std::string target = path;
    if (exists && S_ISLNK(link.st_mode)) {
      // Resolved here so that the open below follows no link at its last step.
      char* real = ::realpath(path.c_str(), nullptr);
      if (real == nullptr) return out;  // leads nowhere, or through a loop
      target = real;
      std::free(real);
    }
    // O_NOFOLLOW: a link put in place after the check above is not followed;
    // O_NONBLOCK: a FIFO does not wait for its other end.
    const int fd = ::open(target.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
      if (errno == ENOENT && (flags & O_CREAT) == 0) out.status = open_status::missing;
      return out;
    }
    struct stat st {};
    const int fl = ::fcntl(fd, F_GETFL);
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fl >= 0 &&
                    ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0 &&
                    (target == path || links_owned_by(path, st.st_uid));
    if (!ok) {
      ::close(fd);
      return out;
    }
    out.status = open_status::ok;
    out.fd = fd;
    out.path = std::move(target);
    out.st = st;
    return out;
  } catch (...) {
    if (out.fd >= 0) ::close(out.fd);
    out = opened_file{};
    return out;
  }
}

}  // namespace tessic::platform::posix
