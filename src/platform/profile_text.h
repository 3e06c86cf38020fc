// Text handling of profile (INI) files, free of any I/O so that every
// platform layer, fuzzers and tests share it.
//
// The text is read line by line ('\n' ends a line, a '\r' before it belongs
// to the line ending):
//   [name]        starts a section (text after ']' is ignored);
//   name = value  is a key of the section above it;
//   ; or #        at the start of a line makes a comment;
// anything else is ignored. Names match without regard to ASCII case, white
// space around names and values does not count. Lookups use the first section
// of a name and the first key of a name within it. Any bytes are accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessic::platform {

// The value of the key, without surrounding white space, or nullopt when the
// section or the key is missing.
std::optional<std::string_view> profile_find_value(std::string_view text, std::string_view section,
                                                   std::string_view key) noexcept;

// The integer given by the leading decimal digits of a value, with an optional
// sign after leading white space; 0 when there are none. A value in matching
// single or double quotes is read without them. Saturates to the int32 range.
int32_t profile_parse_int(std::string_view value) noexcept;

// The key's integer as profile_parse_int reads it, or default_value when the
// section or key is missing or the value is empty.
int32_t profile_text_get_int(std::string_view text, std::string_view section, std::string_view key,
                             int32_t default_value) noexcept;

// The text with the key set to value: an existing value is replaced in place,
// a missing key is added after the last key of the section, a missing section
// is appended with the key. Every other byte of the text is kept. New lines end
// like the text's first line ("\r\n" or "\n"). Names and value are stored
// without surrounding white space. nullopt when the names or the
// value cannot be stored as such: an empty name, a line break or NUL in any
// of them, ']' in the section name, '=' in the key, or a key beginning with
// '[', ';' or '#'.
std::optional<std::string> profile_text_set(std::string_view text, std::string_view section, std::string_view key,
                                            std::string_view value);

}  // namespace tessic::platform
