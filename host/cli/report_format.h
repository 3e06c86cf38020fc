// What analyze prints: a readable timeline, or one JSON object per line.
#pragma once

#include "host/cli/file_analysis.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tessic::cli {

// One JSON object per entry, then the file's summary (also for a file that
// could not be analysed). Each string is one line without its newline.
std::vector<std::string> json_lines(const analysis_result& r);

// The timeline of one file for a terminal, ending with its summary line.
std::string timeline_text(const analysis_result& r);

// The pieces of both, for output as the analysis goes: one entry's JSON
// line, the summary's (with the tally of every entry); the timeline's first
// line (or the error line; the duration left out where it is not known),
// one entry's lines, the warnings and summary.
std::string entry_json_line(const std::string& path, const timeline_entry& e);
// The same line from the entry's JSON (line::entry_json), for a caller that has it already.
std::string event_json_line(const std::string& path, nlohmann::ordered_json event);
std::string summary_json_line(const analysis_result& r, const timeline_tally& t);
std::string timeline_header(const analysis_result& r, std::optional<double> duration);
std::string timeline_entry_text(const timeline_entry& e);
std::string timeline_footer(const analysis_result& r, const timeline_tally& t);

// Latin-1 text made safe for a terminal: UTF-8, with control characters
// (C0, DEL and C1) written as \xNN.
std::string terminal_text(const std::vector<uint8_t>& bytes);

// Text padded with spaces to a width in characters (UTF-8 aware).
std::string pad(std::string s, std::size_t width);

// The keys of a result in order, as characters ("123#"); without the keys
// of caller IDs sent as keys when caller_id_keys is false.
std::string dtmf_keys(const analysis_result& r, bool caller_id_keys = true);

}  // namespace tessic::cli
