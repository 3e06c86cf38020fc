/*
 * Keeps the first failure of standard output in first_error, so that the exit status can report it
 * at the end.
 */
#include "host/cli/standard_output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessic::cli {
namespace {

std::atomic<int> first_error{0};

void remember(int error) {
  int none = 0;
  // Only the first error is stored, as the exchange needs a 0. An errno of 0 becomes EIO, because
  // 0 means no failure.
  first_error.compare_exchange_strong(none, error ? error : EIO);
}

}  // namespace

bool flush_standard_output() {
  if (std::fflush(stdout) != 0) remember(errno);
  if (std::ferror(stdout)) remember(errno);
  return first_error.load() == 0;
}

int close_standard_output(int status) {
  flush_standard_output();
  if (std::fclose(stdout) != 0) remember(errno);
  const int error = first_error.load();
  if (error == 0) return status;
  std::fprintf(stderr, "tessic-vtool: cannot write to standard output: %s\n", std::strerror(error));
  return status != 0 ? status : 1;
}

}  // namespace tessic::cli
