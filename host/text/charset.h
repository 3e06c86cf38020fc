// The host's character-set conversions: caller-ID text is Latin-1 (one byte a
// character), the host's own text UTF-8. (Escaping for a terminal or an HTML
// page is the business of what writes there.)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessic::text {

// Latin-1 bytes as UTF-8 (each byte is the code point of the same value), so
// the result is always valid UTF-8.
std::string latin1_to_utf8(std::span<const uint8_t> bytes);

// UTF-8 text as Latin-1 bytes; nullopt when it is not valid UTF-8 or holds a
// character above U+00FF.
std::optional<std::string> utf8_to_latin1(std::string_view utf8);

}  // namespace tessic::text
