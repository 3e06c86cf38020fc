// An entry of a line's timeline as the JSON object every host prints: the
// time, the event and its members (analyze adds the file in front, listen
// the line and the wall-clock time).
#pragma once

#include "host/line/timeline_entry.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tessic::line {

// {"time", "event", ...}: a line event's name, a key and its code, or a
// caller ID's standard, bytes, fields, status and diagnostics.
nlohmann::ordered_json entry_json(const timeline_entry& e);

// The key of a caller-ID field in JSON ("number", or "param_XX" for a type
// without a name), and a message type's name ("0x80" without one).
std::string parameter_key(uint8_t type);
std::string message_type_text(uint8_t type);

}  // namespace tessic::line
