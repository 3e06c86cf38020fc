// The report page of one analysed recording: a self-contained HTML file
// (inline SVG and CSS, one small inline script for the timeline's zoom; no
// fetch of any kind) that also parses as XML. Everything it states is read
// from the analysis's JSON records; the drawings come from its audio.
#pragma once

#include "host/report/call_audio.h"
#include "host/report/call_view.h"
#include "host/report/page_out.h"

#include <string>
#include <utility>
#include <vector>

namespace tessic::report {

struct page_settings {
  // The analysis settings shown in the header, in order (name, value).
  std::vector<std::pair<std::string, std::string>> settings;
  std::string generator;   // "tessic-vtool 0.1.0"
  std::string index_href;  // link back to a folder's index; empty: none
};

// records: as `analyze --json` writes them for the file, summary last.
std::string call_page(const std::vector<json>& records, const call_audio& audio, const page_settings& settings);
// The same page handed to out in pieces as it is drawn (the whole page never
// held); an exception from out or from the drawing ends it.
void write_call_page(const std::vector<json>& records, const call_audio& audio, const page_settings& settings,
                     const page_sink& out);

// The page's policy: nothing but its own inline style, its own script (by
// hash), data: images and data: audio. Shared with the index page.
std::string content_policy(const char* script_hash);

// The common style sheet of the report pages (screen and A4 landscape print).
const char* page_style();

}  // namespace tessic::report
