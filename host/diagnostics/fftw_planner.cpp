/*
 * Hands out a function-local static mutex, initialised thread-safely on first use.
 */
#include "host/diagnostics/fftw_planner.h"

namespace tessic::diagnostics {

std::mutex& fftw_planner_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace tessic::diagnostics
