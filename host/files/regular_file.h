// Files the host opens by name: only regular files, and never in a way that
// can block (a FIFO given as an input would otherwise wait for a writer
// forever). Files are told apart by device and inode, never by path text.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace tessic::files {

// What is wrong with a file; what() says why, without the path.
class file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns a file descriptor; closes it when destroyed.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
  unique_fd& operator=(unique_fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

struct file_id {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const file_id&, const file_id&) = default;
};

// The file a path names, symbolic links followed; nullopt when there is none.
std::optional<file_id> identify(const std::string& path);
file_id identify(int fd);

// "a FIFO", "a character device"... for a file type of st_mode.
std::string file_type_name(mode_t mode);

// Opens a regular file for reading: O_NONBLOCK for the open itself, then the
// type checked on the descriptor (no window between a check and the open),
// then back to blocking reads. Throws file_error ("No such file or
// directory", "is a directory", "not a regular file (a FIFO)", ...).
unique_fd open_regular_for_reading(const std::string& path);

// The whole content of a regular file of at most limit bytes; a larger one
// is refused with file_error before it is read.
std::string read_regular_file(const std::string& path, std::size_t limit);

// Everything an open descriptor gives until its end (a pipe, say), refused
// with file_error once it goes past limit bytes.
std::string read_limited(int fd, std::size_t limit);

}  // namespace tessic::files
