#include "host/files/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace tessic::files {
namespace {

namespace fs = std::filesystem;

// A bare name such as "out.wav" has an empty parent path, and "." turns that into a folder that
// can be opened.
std::string folder_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Makes the rename itself durable: the folder's entry is on the disk too.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here is ignored: the file already has its name, so there is nothing left to undo.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The temporary files of the process not yet committed or removed, so that
// a program ended by a signal can remove them. A file is created and listed
// under the lock, so that none exists unlisted.
struct temporary_list {
  std::mutex mutex;
  std::unordered_set<std::string> paths;
};

temporary_list& temporaries() {
  static temporary_list* list = new temporary_list;  // never destroyed: used up to the process's end
  return *list;
}

// Gives temp the name path, failing with EEXIST when path exists.
int rename_no_replace(const std::string& temp, const std::string& path) {
  // The flag makes the test and the rename one step, so a file created since the last refusal
  // check is not overwritten.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Other errors, EEXIST among them, go straight back with errno intact for commit to read.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link refuses an existing name as well.
  if (::link(temp.c_str(), path.c_str()) != 0) return -1;
  ::unlink(temp.c_str());
  return 0;
}

}  // namespace

std::string temporary_name(const std::string& name, const std::string& tail, std::size_t name_max) {
  std::string base = name;
  // "." + base + tail must fit; a long name is cut, never inside a UTF-8
  // character, so that any name that fits itself has a temporary that fits.
  if (1 + base.size() + tail.size() > name_max && name_max > tail.size() + 1) {
    std::size_t keep = name_max - tail.size() - 1;
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    base.resize(keep);
  }
  return "." + base + tail;
}

void output_rules::protect(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (p == "-") {
      // Input redirected from a regular file is protected by its inode, although its path is
      // unknown here.
      struct stat st {};
      if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) inputs.push_back({st.st_dev, st.st_ino});
    } else if (const auto id = identify(p)) {
      inputs.push_back(*id);
    }
  }
  // The order must match the comparison in is_input, and it also puts duplicates side by side for
  // unique.
  std::sort(inputs.begin(), inputs.end(), [](const file_id& a, const file_id& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
  });
  inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
}

bool output_rules::is_input(const file_id& id) const {
  return std::binary_search(inputs.begin(), inputs.end(), id, [](const file_id& a, const file_id& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
  });
}

std::string refusal(const std::string& path, const output_rules& rules) {
  if (path.empty()) return "an empty file name";
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    // A dangling symbolic link does not count as free, because lstat finds the link itself.
    if (errno == ENOENT) return "";
    return std::strerror(errno);
  }
  // The name itself, and what a symbolic link there points at.
  struct stat target {};
  const bool has_target = ::stat(path.c_str(), &target) == 0;
  // This comes before the overwrite test, so permission to replace files does not extend to
  // inputs.
  if (rules.is_input({link.st_dev, link.st_ino}) || (has_target && rules.is_input({target.st_dev, target.st_ino})))
    return "is one of the inputs; it is never written";
  if (S_ISDIR(link.st_mode) || (has_target && S_ISDIR(target.st_mode))) return "is a directory";
  // A symbolic link passes: rename replaces the link and leaves its target alone.
  if (!S_ISREG(link.st_mode) && !S_ISLNK(link.st_mode))
    return "exists and is " + file_type_name(link.st_mode) + "; it is not replaced";
  if (!rules.overwrite) return "exists; give --overwrite to replace it";
  return "";
}

atomic_output::atomic_output(std::string path, const output_rules& rules) : path_(std::move(path)), rules_(rules) {
  if (const std::string why = refusal(path_, rules_); !why.empty()) throw file_error(why);
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const fs::path p(path_);
  const std::string folder = folder_of(path_);
  const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ".tmp-%ld-%u-%08x", static_cast<long>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned>(rd()));
    temp_ = (p.parent_path() / temporary_name(p.filename().string(), tail, name_max > 0 ? name_max : 255)).string();
    // The process's umask applies, as to any file it creates.
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    fd_ = unique_fd(::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd_) temporaries().paths.insert(temp_);
    if (!fd_ && errno != EEXIST) throw file_error(std::string("cannot create a file in ") + folder_of(path_) + ": " +
                                                  std::strerror(errno));
  }
  if (!fd_) throw file_error("cannot create a temporary file in " + folder_of(path_));
}

atomic_output::~atomic_output() {
  if (committed_ || temp_.empty() || !fd_) return;
  std::lock_guard<std::mutex> lock(temporaries().mutex);
  ::unlink(temp_.c_str());
  temporaries().paths.erase(temp_);
}

void atomic_output::write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd_.get(), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw file_error(std::string("write error: ") + std::strerror(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void atomic_output::commit() {
  if (::fsync(fd_.get()) != 0) throw file_error(std::string("write error: ") + std::strerror(errno));
  // The name may have been taken meanwhile: by an input (a link made to it)
  // or, without --overwrite, by anything.
  if (const std::string why = refusal(path_, rules_); !why.empty()) throw file_error(why);
  const int rc = rules_.overwrite ? ::rename(temp_.c_str(), path_.c_str()) : rename_no_replace(temp_, path_);
  if (rc != 0) {
    if (errno == EEXIST) throw file_error("exists; give --overwrite to replace it");
    throw file_error(std::string("cannot give the file its name: ") + std::strerror(errno));
  }
  committed_ = true;
  {
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    temporaries().paths.erase(temp_);
  }
  fd_.reset();
  sync_folder(folder_of(path_));
}

void remove_temporaries_for_exit() {
  // Taken for good: no temporary file is made or committed after this.
  temporaries().mutex.lock();
  for (const auto& p : temporaries().paths) ::unlink(p.c_str());
  temporaries().paths.clear();
}

void write_file(const std::string& path, const std::string& content, const output_rules& rules) {
  atomic_output out(path, rules);
  out.write(content.data(), content.size());
  out.commit();
}

std::string name_picker::pick(const std::string& stem, const std::string& extension) {
  // '/' is in no file name: the key cannot be another stem's.
  unsigned long& n = next_.try_emplace(stem + '/' + extension, 1).first->second;
  for (;; ++n) {
    const std::string name = n == 1 ? stem + extension : stem + "-" + std::to_string(n) + extension;
    const std::string path = (fs::path(folder_) / name).string();
    if (taken_.count(path)) continue;
    // A name that cannot even be looked at (too long, the folder unreadable)
    // stays so with a higher number: stop rather than search for ever.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno != ENOENT) throw file_error(path + ": " + std::strerror(errno));
    if (refusal(path, rules_).empty()) {
      taken_.insert(path);
      ++n;
      return path;
    }
  }
}

}  // namespace tessic::files
