/*
 * Reads the local time with a single system call, so that all fields belong to the same moment.
 */
#include "src/platform/local_clock.h"

#include <windows.h>

namespace tessic::platform {

local_time local_now() noexcept {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  local_time t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

}  // namespace tessic::platform
