/*
 * Ties the general profile calls to the tool's one file, section and key; a stored -1 reads the
 * same as a missing key.
 */
#include "src/platform/tool_profile.h"

#include "src/platform/profile.h"

#include <cstdlib>

namespace tessic::platform::tool_profile {

int32_t read_row_threshold() noexcept { return profile_get_int(kSection, kRowThresholdKey, -1, kFileName); }

bool write_row_threshold(const char* value) noexcept {
  return profile_write_string(kSection, kRowThresholdKey, value, kFileName);
}

const char* path_from_variable() noexcept {
#if defined(_WIN32)
  return nullptr;
#else
  const char* env = std::getenv(kPathVariable);
  // The result points into the process environment; the caller must not free it.
  return env != nullptr && env[0] != '\0' ? env : nullptr;
#endif
}

}  // namespace tessic::platform::tool_profile
