// A caller ID sent as DTMF keys, as the analyze command prints it: the
// caller_id event's JSON members and the timeline's lines.
#pragma once

#include "host/line/timeline_entry.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tessic::line {

// Adds standard, keys, key_times, status, fields, end_time and diagnostics to j.
void add_dtmf_cid_json(const dtmf_cid_entry& m, nlohmann::ordered_json& j);

// The caller-ID line's text after "caller ID  ", then the lines under it
// (without indent), for the timeline.
std::string dtmf_cid_heading(const dtmf_cid_entry& m);
std::vector<std::pair<std::string, std::string>> dtmf_cid_lines(const dtmf_cid_entry& m);

// A key's tone: {"key", "start", "end", "row", "column", "twist_db"}.
nlohmann::ordered_json dtmf_tone_json(const diagnostics::dtmf_tone_diagnostics& t);

}  // namespace tessic::line
