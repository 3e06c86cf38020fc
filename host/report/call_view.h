// What a report page shows of one analysis, read from the JSON records that
// `analyze --json` writes for it (events in order, the summary last), so the
// page and the JSON cannot disagree.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tessic::report {

using json = nlohmann::ordered_json;

struct call_view {
  struct line_event {
    double time;
    std::string name;  // "ring", "hook-off", ...
  };
  struct key {
    double time;
    std::string key;  // "1", "#", ...
  };
  struct burst {
    double time;      // the carrier notice
    double end_time;  // block of the last byte
    const json* record;
    std::string status;
  };

  std::string file;
  bool ok = false;         // the summary's verdict
  bool analysed = false;   // audio was read and analysed (ok may still be false, e.g. for a bad events file)
  std::string error;       // when the file could not be analysed
  double duration = 0.0;  // seconds
  const json* summary = nullptr;
  std::vector<line_event> line_events;
  std::vector<key> keys;
  std::vector<burst> bursts;
  std::vector<std::pair<double, double>> masked;  // silenced spans of the stored audio, if any
  std::vector<const json*> events;                // every record but the summary, in order
};

// A caller-ID burst's parts from its diagnostics, in seconds from the start
// of the recording: seizure, mark and message of an FSK burst, each key of a
// DTMF one; empty without diagnostics.
struct burst_segment {
  std::string name;   // "seizure", "mark", "message", "key"
  std::string label;  // the name, or the key ("A", "4", ...)
  double from, to;
};
std::vector<burst_segment> burst_segments(const json& caller_id_record);

// Points into records, which must outlive the view. Throws
// std::invalid_argument when the last record is not a summary.
call_view read_call_view(const std::vector<json>& records);

// A field of a caller-ID record as text: strings as they are, anything else
// as its JSON.
std::string value_text(const json& value);

}  // namespace tessic::report
