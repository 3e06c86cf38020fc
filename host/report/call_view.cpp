/*
 * Turns the JSON records of one analysis into plain structures for drawing. read_call_view
 * requires a closing summary, takes the file-wide values from it and sorts the earlier records by
 * event name; burst_segments later splits one caller-ID record into its timed parts. The view
 * keeps pointers to the vector's elements, so growing or reordering that vector invalidates it
 * too.
 */
#include "host/report/call_view.h"

#include <stdexcept>

namespace tessic::report {

std::string value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<burst_segment> burst_segments(const json& r) {
  std::vector<burst_segment> out;
  const auto d = r.find("diagnostics");
  if (d == r.end() || !d->is_object()) return out;
  // A keys array settles the matter even when empty: the duration fields are then not consulted.
  if (const auto keys = d->find("keys"); keys != d->end() && keys->is_array()) {
    for (const auto& k : *keys) {
      if (!k.is_object() || !k.contains("start") || !k.contains("end") || !k["start"].is_number() ||
          !k["end"].is_number())
        continue;
      out.push_back({"key", k.contains("key") ? value_text(k["key"]) : "?", k["start"].get<double>(),
                     k["end"].get<double>()});
    }
    return out;
  }
  // A missing or non-numeric field reads as -1, which the checks below take as absent.
  const auto number = [&](const char* k) { return d->contains(k) && (*d)[k].is_number() ? (*d)[k].get<double>() : -1.0; };
  const double start = number("start");
  if (start < 0) return out;
  double t = start;
  // Parts lie end to end, so a missing duration stops the loop: later positions would be unknown.
  // A zero duration only drops its own part. With start 2.0 and 250, 150 and 500 ms, the parts are
  // 2.0 to 2.25, 2.25 to 2.4 and 2.4 to 2.9.
  for (const auto& [name, key] : {std::pair{"seizure", "seizure_ms"}, {"mark", "mark_ms"}, {"message", "message_ms"}}) {
    const double ms = number(key);
    if (ms < 0) break;
    if (ms > 0) out.push_back({name, name, t, t + ms / 1000.0});
    t += ms / 1000.0;
  }
  return out;
}

call_view read_call_view(const std::vector<json>& records) {
  if (records.empty() || !records.back().is_object() || records.back().value("event", "") != "summary")
    throw std::invalid_argument("the analysis has no summary record");
  call_view v;
  const json& s = records.back();
  v.summary = &s;
  v.file = s.value("file", "");
  v.ok = s.value("ok", false);
  v.analysed = !s.contains("error");
  v.error = s.contains("error") ? value_text(s["error"]) : "";
  v.duration = s.value("duration", 0.0);
  if (const auto m = s.find("masked"); m != s.end() && m->is_array())
    for (const auto& span : *m)
      if (span.is_array() && span.size() == 2 && span[0].is_number() && span[1].is_number())
        v.masked.emplace_back(span[0].get<double>(), span[1].get<double>());
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    const json& r = records[i];
    if (!r.is_object()) continue;
    v.events.push_back(&r);
    const std::string event = r.value("event", "");
    const double t = r.value("time", 0.0);
    if (event == "line_event") {
      v.line_events.push_back({t, r.value("name", "")});
    } else if (event == "dtmf") {
      v.keys.push_back({t, r.value("key", "")});
    } else if (event == "caller_id") {
      // Without an end_time the burst gets zero length at its start.
      v.bursts.push_back({t, r.value("end_time", t), &r, r.value("status", "")});
    }
  }
  return v;
}

}  // namespace tessic::report
