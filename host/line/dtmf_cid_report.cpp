/*
 * Renders a DTMF caller ID twice from the same entry: as members added to an event's JSON object,
 * and as a heading with detail lines for the timeline. Both take number and absence reason from
 * the parsed message and the measurements from the per-key tones, where a key may have none. The
 * JSON keeps each key's values, while the text condenses them to ranges over the measured keys.
 */
#include "host/line/dtmf_cid_report.h"
#include "host/line/json_rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessic::line {
namespace {

using json = nlohmann::ordered_json;

json tone_json(const diagnostics::measured_tone& t) {
  return {{"hz", round2(t.hz)}, {"offset_hz", round2(t.offset_hz())}, {"offset_pct", round2(t.offset_pct())},
          {"dbm0", round2(t.dbm0)}};
}

std::string format(const char* f, double a, double b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

}  // namespace

// Sample positions become seconds at 8000 Hz, so sample 12000 gives 1.5; unlike the tone values
// they are not rounded.
json dtmf_tone_json(const diagnostics::dtmf_tone_diagnostics& t) {
  return {{"key", std::string(1, t.key)},
          {"start", static_cast<double>(t.start_sample) / 8000.0},
          {"end", static_cast<double>(t.end_sample) / 8000.0},
          {"row", tone_json(t.row)},
          {"column", tone_json(t.column)},
          {"twist_db", round2(t.twist_db())}};
}

// The JSON type keeps insertion order, so the order of these assignments is the order of the
// printed members.
void add_dtmf_cid_json(const dtmf_cid_entry& m, json& j) {
  j["standard"] = "dtmf";
  j["keys"] = m.message.keys;
  // The dtmf events this message groups, by their time (one per key).
  json times = json::array();
  for (const std::size_t b : m.blocks) times.push_back(block_seconds(b));
  j["key_times"] = times;
  j["status"] = callerid::dtmf_cid_status_name(m.message.status);
  json fields = json::object();
  if (m.message.number) fields["number"] = *m.message.number;
  if (m.message.number_absence) fields["number_absence"] = *m.message.number_absence;
  j["fields"] = fields;
  j["end_time"] = block_seconds(m.end_block);
  json keys = json::array();
  // A key without a measured tone becomes null instead of being skipped, so entry i here belongs
  // to entry i of key_times.
  for (const auto& t : m.tones) keys.push_back(t ? dtmf_tone_json(*t) : json(nullptr));
  j["diagnostics"] = {{"keys", keys}};
}

std::string dtmf_cid_heading(const dtmf_cid_entry& m) {
  // The keys are 0-9, A-D, * and # only: safe for a terminal as they are.
  std::string out = "dtmf \"" + m.message.keys + "\"";
  if (m.message.status != callerid::dtmf_cid_status::ok)
    out += ", " + std::string(callerid::dtmf_cid_status_name(m.message.status));
  return out;
}

std::vector<std::pair<std::string, std::string>> dtmf_cid_lines(const dtmf_cid_entry& m) {
  std::vector<std::pair<std::string, std::string>> out;
  if (m.message.number) out.emplace_back("number", *m.message.number);
  if (m.message.number_absence) out.emplace_back("number_absence", "(" + *m.message.number_absence + ")");
  // A twist of -0.04 would print as "-0.0" with one decimal; set to zero first, it prints as
  // "+0.0".
  const auto z = [](double v) { return std::abs(v) < 0.05 ? 0.0 : v; };  // no "-0.0"
  double lo = INFINITY, hi = -INFINITY, tlo = INFINITY, thi = -INFINITY, off = 0.0;
  std::size_t found = 0;
  for (const auto& t : m.tones) {
    if (!t) continue;
    ++found;
    // Row and column levels share one range: a row at -9 and a column at -7 dBm0 give "-9.0 to
    // -7.0".
    lo = std::min({lo, t->row.dbm0, t->column.dbm0});
    hi = std::max({hi, t->row.dbm0, t->column.dbm0});
    tlo = std::min(tlo, t->twist_db());
    thi = std::max(thi, t->twist_db());
    off = std::max({off, std::abs(t->row.offset_pct()), std::abs(t->column.offset_pct())});
  }
  // Without a measured key the limits are still infinite, so the line is left out.
  if (found)
    out.emplace_back("keys", std::to_string(found) + " of " + std::to_string(m.tones.size()) + " measured, " +
                                 format("%.1f to %.1f dBm0", lo, hi) + ", twist " +
                                 format("%+.1f to %+.1f dB", z(tlo), z(thi)) + format(", offsets within %.2f %%", off, 0.0));
  return out;
}

}  // namespace tessic::line
