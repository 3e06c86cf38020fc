// The local wall-clock time, to the second.
#pragma once

#include <cstdint>

namespace tessic::platform {

struct local_time {
  int32_t year = 0;    // e.g. 2026
  int32_t month = 0;   // 1..12
  int32_t day = 0;     // 1..31
  int32_t hour = 0;    // 0..23
  int32_t minute = 0;  // 0..59
  int32_t second = 0;  // 0..60 (a leap second where the system reports one)
};

// Never fails; a clock that cannot be read gives all zeros.
local_time local_now() noexcept;

}  // namespace tessic::platform
