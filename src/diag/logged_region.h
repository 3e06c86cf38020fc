// Catch-log-rethrow: a logged region runs its body, and if anything escapes it,
// writes one exception record (source file, qualified handler name, line of
// the catch handler) and throws the same exception on. Nested regions give one
// record each, innermost first.
#pragma once

#include "src/diag/exception_log.h"

#include <cstdint>
#include <utility>

namespace tessic {

template <class Body>
inline decltype(auto) logged_region(const char* file, const char* func, int32_t line, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    log_exception(file, func, line, nullptr);
    throw;
  }
}

}  // namespace tessic

// TESSIC_LOGGED("CVaxoTool::on_line_ringing", { ...statements... });
// __FILE__ is the path the build supplies for the file that holds the handler.
#define TESSIC_LOGGED(func, ...) \
  ::tessic::logged_region(__FILE__, func, __LINE__, [&]() { __VA_ARGS__ })
