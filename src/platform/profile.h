// Profile (INI) file access, the two calls the library needs, shaped after
// GetPrivateProfileIntA and WritePrivateProfileStringA.
//
// Section and key names are matched without regard to case; white space
// around names and values is ignored. A file name without a directory names
// the platform's profile location for that file (the Windows directory on
// Windows). Neither call throws: any failure to read gives the default, any
// failure to write gives false.
#pragma once

#include <cstdint>

namespace tessic::platform {

// The integer at the start of the key's value (leading decimal digits with an
// optional sign; 0 when the value has none), or default_value when the file,
// section or key is missing or the file cannot be read.
int32_t profile_get_int(const char* section, const char* key, int32_t default_value, const char* file_name) noexcept;

// Sets the key's value, creating the file, section and key when missing and
// replacing an existing value in place; every other line stays as it was. The
// file is replaced as a whole, never left half written. True on success.
bool profile_write_string(const char* section, const char* key, const char* value, const char* file_name) noexcept;

}  // namespace tessic::platform
