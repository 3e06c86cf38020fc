// Opening the library's own files (profile, exception log) on POSIX without
// being led astray by what someone else put at their names:
//  - a FIFO, device or socket is never waited on: the open itself does not
//    block (O_NONBLOCK), and anything but a regular file is closed again;
//  - a symbolic link is followed only when the link and the file it leads to
//    have the same owner, so that a link one user plants to another user's
//    file (root's included) is not written through; a link that leads
//    nowhere is never followed to create a file.
#pragma once

#include <string>
#include <sys/stat.h>

namespace tessic::platform::posix {

enum class open_status { ok, missing, refused };

struct opened_file {
  open_status status = open_status::refused;
  int fd = -1;         // open, blocking, close-on-exec; -1 unless ok
  std::string path;    // the file itself: the path with its links resolved
  struct stat st {};   // of fd
};

// Opens path with flags (O_RDONLY, O_RDWR, or O_WRONLY | O_APPEND with or
// without O_CREAT; mode for a new file). missing: nothing at path (only
// without O_CREAT). refused: not a regular file, a foreign or dangling link,
// or any other failure.
opened_file open_own_file(const std::string& path, int flags, mode_t mode = 0666) noexcept;

}  // namespace tessic::platform::posix
