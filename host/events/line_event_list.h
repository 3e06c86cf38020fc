// Line events for a recording: parsed from an events file (one
// "SECONDS EVENT" a line) or from "SECONDS:EVENT" options, and mapped onto the
// 20 ms record blocks they fall in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessic::events {

struct line_event {
  double seconds = 0.0;
  uint32_t code = 0;  // TESSIC_EVENT_*
};

// The event's name ("plug-in", "hook-off", ...) and back; nullopt for an unknown name.
std::optional<uint32_t> event_code(std::string_view name);
std::string_view event_name(uint32_t code);
// Every accepted name, for messages: "plug-in, plug-out, ...".
std::string event_names();

struct parse_error {
  std::size_t line = 0;  // 1-based; 0 when not from a file
  std::string message;
};

struct parse_result {
  std::vector<line_event> events;     // in file order
  std::optional<parse_error> error;   // first bad line; events then holds those before it
};

// The largest events file read (1 MiB): tens of thousands of events, far
// more than any call has; anything larger is refused unread.
inline constexpr std::size_t kEventsFileLimit = 1u << 20;

// Parses an events file's text. Blank lines and '#' comments (whole lines or
// after an event) are allowed; a time is a non-negative decimal number of
// seconds. Pure: depends on the text only.
parse_result parse_line_events(std::string_view text);

// Parses one "SECONDS:EVENT" option value; the error has line 0.
parse_result parse_event_option(std::string_view value);

// Block (of 160 samples at 8000 Hz) that contains the time.
std::size_t block_of(double seconds);

// Events in time order (stable: equal times keep their given order), with a
// plug-in at time 0 first unless the events contain a plug-in of their own.
std::vector<line_event> schedule(std::vector<line_event> events);

}  // namespace tessic::events
