// Sets a flag byte for the length of a scope, whichever way the scope is left.
// It is no lock: it neither waits nor counts, and an inner guard on the same
// byte clears it when the inner scope ends.
#pragma once

#include <cstdint>

namespace tessic {

class busy_guard {
 public:
  explicit busy_guard(uint8_t* flag) noexcept : flag_(flag) { *flag_ = 1; }
  ~busy_guard() { *flag_ = 0; }
  busy_guard(const busy_guard&) = delete;
  busy_guard& operator=(const busy_guard&) = delete;

 private:
  uint8_t* flag_;
};

}  // namespace tessic
