// What analyze prints: a readable timeline, or one JSON object per line.
#pragma once

#include "host/cli/file_analysis.h"

#include <string>
#include <vector>

namespace tessic::cli {

// One JSON object per entry, then the file's summary (also for a file that
// could not be analysed). Each string is one line without its newline.
std::vector<std::string> json_lines(const analysis_result& r);

// The timeline of one file for a terminal, ending with its summary line.
std::string timeline_text(const analysis_result& r);

// Latin-1 text made safe for a terminal: UTF-8, with control characters
// (C0, DEL and C1) written as \xNN.
std::string terminal_text(const std::vector<uint8_t>& bytes);

// Text padded with spaces to a width in characters (UTF-8 aware).
std::string pad(std::string s, std::size_t width);

// The keys of a result in order, as characters ("123#"); without the keys
// of caller IDs sent as keys when caller_id_keys is false.
std::string dtmf_keys(const analysis_result& r, bool caller_id_keys = true);

}  // namespace tessic::cli
