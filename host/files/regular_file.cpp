/*
 * Opens and reads files through an owned descriptor, checking type and size on that descriptor and
 * not on the path. read_regular_file opens with open_regular_for_reading, compares the size, then
 * leaves the reading to read_limited, which counts the bytes itself. Failures there become
 * file_error, while the two identify functions report theirs in the result.
 */
#include "host/files/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessic::files {

void unique_fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Clearing the number makes a second reset harmless, such as the destructor's after an explicit
  // one.
  fd_ = -1;
}

std::optional<file_id> identify(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_id{st.st_dev, st.st_ino};
}

file_id identify(int fd) {
  struct stat st {};
  // A failure gives the default id, device 0 and inode 0, not an exception.
  if (::fstat(fd, &st) != 0) return {};
  return file_id{st.st_dev, st.st_ino};
}

std::string file_type_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

unique_fd open_regular_for_reading(const std::string& path) {
  // O_NOCTTY keeps a terminal opened by mistake from becoming the controlling terminal.
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) throw file_error(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw file_error(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw file_error("is a directory");
  if (!S_ISREG(st.st_mode)) throw file_error("not a regular file (" + file_type_name(st.st_mode) + ")");
  // The flags are read first so that only O_NONBLOCK is cleared.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw file_error(std::strerror(errno));
  return fd;
}

std::string read_limited(int fd, std::size_t limit) {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw file_error(std::strerror(errno));
    }
    if (got == 0) break;
    // Tested before appending, so text never exceeds the limit. With a limit of 100 and 60 bytes
    // held, 40 more are accepted and 41 throw.
    if (text.size() + static_cast<std::size_t>(got) > limit)
      throw file_error("larger than the limit of " + std::to_string(limit) + " bytes");
    text.append(buf, static_cast<std::size_t>(got));
  }
  return text;
}

std::string read_regular_file(const std::string& path, std::size_t limit) {
  const unique_fd fd = open_regular_for_reading(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw file_error(std::strerror(errno));
  if (static_cast<unsigned long long>(st.st_size) > limit)
    throw file_error("larger than the limit of " + std::to_string(limit) + " bytes");
  // The size is checked again while reading: the file may grow meanwhile.
  return read_limited(fd.get(), limit);
}

}  // namespace tessic::files
