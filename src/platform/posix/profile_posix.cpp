// Profile files on POSIX systems.
//
// A file name with a '/' is used as it stands. A bare name lives in the
// user's configuration folder, ${XDG_CONFIG_HOME:-$HOME/.config}, created when
// missing on a write (owner only); the tool's own profile may be named by a
// variable instead (tool_profile.h).
//
// Only a regular file is read or written, opened without ever blocking (a
// FIFO at the name gives the default), and a symbolic link is followed only
// when the link and its target have the same owner (see safe_open.h). A
// write builds the whole new text and, for a file with one name, writes it to
// a temporary file in the same folder that takes the old file's owner, group,
// mode and extended attributes before it is renamed over the old file, so a
// reader sees the old or the new file and never a part of one. A file with
// several hard links, or one whose owner or attributes this process cannot
// give a new file, is rewritten in place under an exclusive lock instead, so
// that it stays the one file all its names share. A read-only file is never
// written.
#include "src/platform/filesystem.h"
#include "src/platform/posix/safe_open.h"
#include "src/platform/profile.h"
#include "src/platform/profile_text.h"
#include "src/platform/tool_profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tessic::platform {
namespace {

// A profile is a few lines; anything larger is not a file of ours and is
// neither parsed nor rewritten.
constexpr std::size_t kMaxProfileSize = std::size_t{1} << 20;

std::optional<std::string> profile_path(const char* file_name, bool create_folder) {
  const std::string name = file_name;
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  if (name == tool_profile::kFileName) {
    if (const char* named = tool_profile::path_from_variable()) return std::string(named);
  }
  // The XDG rules: a relative XDG_CONFIG_HOME is ignored.
  std::string dir;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    dir = xdg;
  } else if (home != nullptr && home[0] == '/') {
    dir = std::string(home) + "/.config";
  } else {
    return std::nullopt;
  }
  // Failures to create the folder show up when the file cannot be written.
  if (create_folder) ensure_directories(dir + "/" + name, folder_access::owner_only);
  return dir + "/" + name;
}

// Reads the whole of an open profile; false when it is larger than a profile
// can be or cannot be read.
bool read_all(int fd, std::string& text) {
  text.clear();
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxProfileSize) return false;
    if (n == 0) return true;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// An open profile that closes itself.
struct profile_file {
  posix::opened_file f;
  explicit profile_file(posix::opened_file opened) : f(std::move(opened)) {}
  ~profile_file() {
    if (f.fd >= 0) ::close(f.fd);
  }
  profile_file(const profile_file&) = delete;
  profile_file& operator=(const profile_file&) = delete;
};

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename durable; a failure here loses nothing already written.
void sync_folder(const std::string& path) {
  const int dfd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Copies every extended attribute (ACLs and security labels included) of
// one open file to another; false when one cannot be copied.
bool copy_xattrs(int from, int to) {
  const ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP;  // none where the file system has none
  if (size == 0) return true;
  std::vector<char> names(static_cast<std::size_t>(size));
  const ssize_t got = ::flistxattr(from, names.data(), names.size());
  if (got < 0) return false;
  for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    const ssize_t vsize = ::fgetxattr(from, name, nullptr, 0);
    if (vsize < 0) return false;
    std::vector<char> value(static_cast<std::size_t>(vsize));
    const ssize_t vgot = ::fgetxattr(from, name, value.data(), value.size());
    if (vgot < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(vgot), 0) != 0) return false;
  }
  return true;
}

// Takes an exclusive lock on an open file, giving up after about two
// seconds rather than waiting on another process for ever.
bool lock_exclusive(int fd) {
  for (int tries = 0; tries < 200; ++tries) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    ::usleep(10000);
  }
  return false;
}

// Rewrites a file in place under an exclusive lock: for a file whose hard
// links must all keep seeing it. The text is built again from what the file
// holds under the lock, so that a writer that came first is not undone.
bool rewrite_in_place(const std::string& path, const struct stat& seen, const char* section, const char* key,
                      const char* value) {
  profile_file f(posix::open_own_file(path, O_RDWR));
  if (f.f.status != posix::open_status::ok || f.f.st.st_dev != seen.st_dev || f.f.st.st_ino != seen.st_ino)
    return false;
  if (!lock_exclusive(f.f.fd)) return false;
  std::string text;
  if (!read_all(f.f.fd, text)) return false;
  const std::optional<std::string> updated = profile_text_set(text, section, key, value);
  if (!updated) return false;
  if (*updated == text) return true;
  // Written over the old text from the start, then cut to the new length.
  return ::lseek(f.f.fd, 0, SEEK_SET) == 0 && write_all(f.f.fd, *updated) &&
         ::ftruncate(f.f.fd, static_cast<off_t>(updated->size())) == 0 && ::fsync(f.f.fd) == 0;
}

enum class replaced { yes, failed, not_preservable };

// Replaces the file through a temporary file in its folder that carries the
// old file's owner, group, mode and extended attributes; not_preservable when
// this process cannot give it those (the caller then rewrites in place).
// old_fd is the old file, open; nullptr st: there is no old file.
replaced replace_file(const std::string& path, int old_fd, const struct stat* old, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return replaced::failed;
  replaced result = replaced::yes;
  bool ok = true;
  if (old != nullptr) {
    struct stat mine {};
    ok = ::fstat(fd, &mine) == 0;
    if (ok && (mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0)
      result = replaced::not_preservable;
    // After the owner: a change of owner clears the set-user-ID bits.
    if (ok && result == replaced::yes && ::fchmod(fd, old->st_mode & 07777) != 0) result = replaced::not_preservable;
    if (ok && result == replaced::yes && !copy_xattrs(old_fd, fd)) result = replaced::not_preservable;
  } else {
    ok = ::fchmod(fd, 0644) == 0;  // a new file gets the usual rw-r--r--
  }
  ok = ok && result == replaced::yes && write_all(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // The name must still lead to the file that was read: a file swapped in
  // meanwhile is not replaced unseen.
  if (ok && old != nullptr) {
    struct stat now {};
    ok = ::lstat(path.c_str(), &now) == 0 && now.st_dev == old->st_dev && now.st_ino == old->st_ino;
  }
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return result == replaced::yes ? replaced::failed : result;
  }
  sync_folder(path);
  return replaced::yes;
}

}  // namespace

int32_t profile_get_int(const char* section, const char* key, int32_t default_value, const char* file_name) noexcept {
  if (section == nullptr || key == nullptr || file_name == nullptr) return default_value;
  try {
    const std::optional<std::string> path = profile_path(file_name, false);
    if (!path) return default_value;
    profile_file f(posix::open_own_file(*path, O_RDONLY));
    std::string text;
    if (f.f.status != posix::open_status::ok || !read_all(f.f.fd, text)) return default_value;
    return profile_text_get_int(text, section, key, default_value);
  } catch (...) {
    // Out of memory while reading: the setting is simply not there.
    return default_value;
  }
}

bool profile_write_string(const char* section, const char* key, const char* value, const char* file_name) noexcept {
  if (section == nullptr || key == nullptr || value == nullptr || file_name == nullptr) return false;
  try {
    const std::optional<std::string> path = profile_path(file_name, true);
    if (!path) return false;
    profile_file f(posix::open_own_file(*path, O_RDONLY));
    std::string text;
    if (f.f.status == posix::open_status::refused) return false;
    if (f.f.status == posix::open_status::missing) {
      const std::optional<std::string> created = profile_text_set(text, section, key, value);
      return created && replace_file(*path, -1, nullptr, *created) == replaced::yes;
    }
    // A file that exists but cannot be read is never replaced: its other
    // lines would be lost. A file that is read-only (no write bit for
    // anyone) or that this process may not write stays as it is, as on
    // Windows: a rename would otherwise replace it for anyone who can write
    // its folder, root included.
    if (!read_all(f.f.fd, text)) return false;
    if ((f.f.st.st_mode & 0222) == 0 || ::access(f.f.path.c_str(), W_OK) != 0) return false;
    const std::optional<std::string> updated = profile_text_set(text, section, key, value);
    if (!updated) return false;
    if (f.f.st.st_nlink > 1) return rewrite_in_place(f.f.path, f.f.st, section, key, value);
    switch (replace_file(f.f.path, f.f.fd, &f.f.st, *updated)) {
      case replaced::yes: return true;
      case replaced::failed: return false;
      case replaced::not_preservable: return rewrite_in_place(f.f.path, f.f.st, section, key, value);
    }
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace tessic::platform
