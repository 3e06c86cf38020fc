// File names and messages that hold them, made safe for a terminal: a name
// can hold any byte but '/' and NUL, and an escape sequence in one would
// reach the terminal as a command.
#pragma once

#include <string>
#include <string_view>

namespace tessic::cli {

// UTF-8 text as it is, with control characters (C0, DEL, C1), the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066
// to U+2069) and bytes that are not UTF-8 written as \xNN, byte by byte.
std::string terminal_name(std::string_view text);

}  // namespace tessic::cli
