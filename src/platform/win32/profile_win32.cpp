// Profile files on Windows: the system's own profile calls. A bare file name
// ("tessic_vaxo.ini") names that file in the Windows directory.
//
// Where the system's rules differ from the portable text rules of
// profile_text.h, the system's rules hold here: GetPrivateProfileIntA reads
// the value as the system does (for example a "0x" prefix as hexadecimal, no
// saturation), and WritePrivateProfileStringA lays out the lines itself.
#include "src/platform/profile.h"

#include <windows.h>

namespace tessic::platform {

int32_t profile_get_int(const char* section, const char* key, int32_t default_value, const char* file_name) noexcept {
  // An empty file name would make the system fall back to win.ini.
  if (section == nullptr || key == nullptr || file_name == nullptr || file_name[0] == '\0') return default_value;
  // The result is the value's bits as an unsigned number; a negative default
  // (-1, "missing") comes back as the same bits.
  return static_cast<int32_t>(::GetPrivateProfileIntA(section, key, default_value, file_name));
}

bool profile_write_string(const char* section, const char* key, const char* value, const char* file_name) noexcept {
  // A null key or value would delete the section or the key instead.
  if (section == nullptr || key == nullptr || value == nullptr || file_name == nullptr || file_name[0] == '\0')
    return false;
  return ::WritePrivateProfileStringA(section, key, value, file_name) != 0;
}

}  // namespace tessic::platform
