/*
 * Converts the system time to local calendar fields in a stack buffer, so concurrent calls share
 * no result.
 */
#include "src/platform/local_clock.h"

#include <ctime>

namespace tessic::platform {

local_time local_now() noexcept {
  local_time t;
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &parts) == nullptr) return t;
  // tm_year counts from 1900 and tm_mon from 0: 126 and 0 become 2026 and 1.
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  return t;
}

}  // namespace tessic::platform
