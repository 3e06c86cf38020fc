// ensure_directories (filesystem.h), on the platform's own calls.
#include "src/platform/filesystem.h"

namespace tessic::platform {

void ensure_directories(const std::string& path, folder_access access) noexcept {
  try {
    const char sep = path_separator();
    for (std::size_t pos = path.find(sep); pos != std::string::npos; pos = path.find(sep, pos + 1)) {
      const std::string prefix = path.substr(0, pos);
      if (prefix.empty() || is_drive_prefix(prefix)) continue;
      if (is_directory(prefix)) continue;
      // Another process may create it between the test and the creation.
      if (!create_directory(prefix, access) && !is_directory(prefix)) return;
    }
  } catch (...) {
  }
}

}  // namespace tessic::platform
