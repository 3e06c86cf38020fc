// Holds a write at its most fragile moment, for tests of what a stop signal
// leaves behind: preloaded (LD_PRELOAD) into tessic-vtool, it makes every
// fsync of a temporary output file (".NAME.tmp-...") stop for good, after
// appending a line to the file TESSIC_FSYNC_STALL_TRACE names, so that a
// test knows the moment a temporary file exists and can send its signal.
// Every other fsync goes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int fsync(int fd) {
  using fsync_fn = int (*)(int);
  static const fsync_fn real = reinterpret_cast<fsync_fn>(dlsym(RTLD_NEXT, "fsync"));
  const char* trace = std::getenv("TESSIC_FSYNC_STALL_TRACE");
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (trace && n > 0) {
    target[n] = '\0';
    if (std::strstr(target, ".tmp-")) {
      const int out = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (out >= 0) {
        const std::size_t len = std::strlen(target);
        target[len] = '\n';
        if (::write(out, target, len + 1) < 0) {
        }
        ::close(out);
      }
      for (;;) ::pause();
    }
  }
  return real(fd);
}
