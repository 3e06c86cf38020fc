// Profile files on POSIX systems.
//
// A file name with a '/' is used as it stands. A bare name lives in the
// user's configuration folder, ${XDG_CONFIG_HOME:-$HOME/.config}, created when
// missing on a write; for "tessic_vaxo.ini" the environment variable
// TESSIC_VAXO_INI, when set and not empty, names the file instead (its folder
// must exist). A write builds the whole new text, writes it to a temporary
// file in the same folder and renames that over the old file, so a reader
// sees the old or the new file and never a part of one.
#include "src/platform/profile.h"
#include "src/platform/profile_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace tessic::platform {
namespace {

constexpr const char* kToolProfile = "tessic_vaxo.ini";
constexpr const char* kToolProfileEnv = "TESSIC_VAXO_INI";
// A profile is a few lines; anything larger is not a file of ours and is
// neither parsed nor rewritten.
constexpr std::size_t kMaxProfileSize = std::size_t{1} << 20;

// Creates every missing folder of an absolute path; failures show up later
// when the file cannot be written.
void make_folders(const std::string& dir) {
  for (std::size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (pos == std::string::npos) return;
  }
}

std::optional<std::string> profile_path(const char* file_name, bool create_folder) {
  const std::string name = file_name;
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  if (name == kToolProfile) {
    const char* env = std::getenv(kToolProfileEnv);
    if (env != nullptr && env[0] != '\0') return std::string(env);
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
  if (create_folder) make_folders(dir);
  return dir + "/" + name;
}

enum class read_result { ok, missing, failed };

read_result read_profile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? read_result::missing : read_result::failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxProfileSize) {
    ::close(fd);
    return read_result::failed;
  }
  text.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxProfileSize) {
      ::close(fd);
      return read_result::failed;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return read_result::ok;
}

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

// Replaces the file at path by one holding text, through a temporary file in
// the same folder. A symbolic link is followed, so the link stays a link.
bool replace_profile(const std::string& path, const std::string& text) {
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Keep the old file's permissions; a new file gets the usual rw-r--r--.
  struct stat st {};
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here loses nothing already read.
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace

int32_t profile_get_int(const char* section, const char* key, int32_t default_value, const char* file_name) noexcept {
  if (section == nullptr || key == nullptr || file_name == nullptr) return default_value;
  try {
    const std::optional<std::string> path = profile_path(file_name, false);
    if (!path) return default_value;
    std::string text;
    if (read_profile(*path, text) != read_result::ok) return default_value;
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
    std::string text;
    // A file that exists but cannot be read is never replaced: its other
    // lines would be lost.
    if (read_profile(*path, text) == read_result::failed) return false;
    const std::optional<std::string> updated = profile_text_set(text, section, key, value);
    if (!updated) return false;
    return replace_profile(*path, *updated);
  } catch (...) {
    return false;
  }
}

}  // namespace tessic::platform
