// Runs a piece of a test in a child process with a time limit, so that a
// call that blocks (an open of a FIFO, say) fails its test instead of
// hanging the test program. POSIX only.
#pragma once

#ifndef _WIN32

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tessic::testing {

// True when f returned true in the child within the limit. The child ends
// with _Exit: nothing of the parent's state is torn down twice.
template <typename F>
bool child_succeeds_within(std::chrono::seconds limit, F&& f) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) std::_Exit(f() ? 0 : 1);
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tessic::testing

#endif
