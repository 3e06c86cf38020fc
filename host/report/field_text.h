// Caller-ID fields and message members as a person reads them: names in
// words ("date and time", "bytes after it"), a date and time as a
// date and time, and values that cannot be right flagged as such. The JSON
// keeps the values as they came; these are for showing only.
#pragma once

#include "host/report/call_view.h"

#include <string>

namespace tessic::report {

// "datetime" -> "date and time", "number_absence" -> "number absent";
// an unknown key with its underscores as spaces; a repeated field's "_2"
// as " (2)".
std::string field_label(const std::string& key);

struct shown_value {
  std::string text;  // plain text (not yet escaped)
  bool flagged = false;  // the value cannot be right (a 31 February)
  std::string flag;      // why, when flagged
};

// A field's value: a date and time "MMDDHHMM" as "24 December 13:45";
// everything else as value_text gives it.
shown_value field_value(const std::string& key, const json& value);

// A member of a caller-ID record's message table, by its JSON key: the label
// ("checksum") and the value ("correct"); times in seconds ("starts at": the
// carrier notice, or the first key of a caller ID sent as keys).
std::string message_label(const std::string& key);
shown_value message_value(const std::string& key, const json& value);

}  // namespace tessic::report
