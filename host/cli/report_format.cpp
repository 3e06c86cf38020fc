#include "host/cli/report_format.h"

#include "host/cli/dtmf_mask_report.h"
#include "host/cli/terminal_name.h"
#include "host/line/diagnostics_report.h"
#include "host/line/dtmf_cid_report.h"
#include "host/line/event_json.h"
#include "host/text/charset.h"
#include "signals/dtmf_generator.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace tessic::cli {
namespace {

// Keys in the order written, "file" first.
using json = nlohmann::ordered_json;
using callerid::parameter_kind;
using line::burst_timing_text;
using line::burst_tones_text;
using line::dtmf_cid_heading;
using line::dtmf_cid_lines;
using line::message_type_text;
using line::parameter_key;

// format must hold exactly one conversion for a double; output beyond 31 characters is cut off.
std::string seconds(double s, const char* format = "%.2f") {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, s);
  return buf;
}

// "12241345" as "12-24 13:45"; anything else as it came.
std::string datetime_text(const std::vector<uint8_t>& v) {
  // Only the form is checked, not the ranges: eight digits such as "99999999" come out as "99-99
  // 99:99".
  const bool digits = v.size() == 8 && std::all_of(v.begin(), v.end(), [](uint8_t c) { return c >= '0' && c <= '9'; });
  if (!digits) return terminal_text(v);
  const std::string s(v.begin(), v.end());
  return s.substr(0, 2) + "-" + s.substr(2, 2) + " " + s.substr(4, 2) + ":" + s.substr(6, 2);
}

}  // namespace

std::string pad(std::string s, std::size_t width) {
  // Width in characters on the terminal: UTF-8 continuation bytes take none.
  std::size_t shown = 0;
  // Continuation bytes have 10 as their top two bits. "é" is C3 A9: C3 counts, A9 does not, so it
  // takes one column. Text already at or over the width comes back unchanged.
  for (const char c : s) shown += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (shown < width) s.append(width - shown, ' ');
  return s;
}

std::string terminal_text(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (const uint8_t b : bytes) {
    // The byte 0x1b (escape) becomes the four characters \x1b, while 0xe9 is printable Latin-1 and
    // becomes "é". A backslash in the input is not escaped itself.
    if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    } else {
      const uint8_t one[1] = {b};
      out += text::latin1_to_utf8(one);
    }
  }
  return out;
}

std::string dtmf_keys(const analysis_result& r, bool caller_id_keys) {
  std::string keys;
  for (const auto& e : r.entries)
    if (e.what == timeline_entry::kind::dtmf && (caller_id_keys || !e.grouped)) keys.push_back(synth::dtmf_key_char(static_cast<int>(e.code)));
  return keys;
}

namespace {

// Invalid UTF-8 in a path is replaced, so that every line stays valid JSON.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

timeline_tally tally_of(const analysis_result& r) {
  timeline_tally t;
  for (const auto& e : r.entries) t.add(e);
  return t;
}

}  // namespace

std::string entry_json_line(const std::string& path, const timeline_entry& e) {
  return event_json_line(path, line::entry_json(e));
}

std::string event_json_line(const std::string& path, nlohmann::ordered_json event) {
  json j{{"file", path}};
  for (auto& [key, value] : event.items()) j[key] = std::move(value);
  return dump(j);
}

std::string summary_json_line(const analysis_result& r, const timeline_tally& t) {
  json s{{"file", r.path}, {"event", "summary"}, {"ok", r.ok()}};
  if (r.events_error) s["events_error"] = *r.events_error;
  if (r.error) {
    s["error"] = *r.error;
  } else {
    s["duration"] = r.seconds();
    s["blocks"] = r.blocks;
    s["source"] = {{"format", r.source.format}, {"sample_rate", r.source.sample_rate},
                   {"channels", r.source.channels}, {"frames", r.source.frames}};
    s["caller_ids"] = t.caller_ids;
    s["caller_ids_ok"] = t.caller_ids_ok;
    s["carriers"] = r.carriers;
    s["stray_cid_bytes"] = r.stray_bytes;
    s["dtmf"] = t.keys;
    s["truncated"] = r.truncated;
    s["non_finite_samples"] = r.non_finite_samples;
    if (!r.output_path.empty()) s["output"] = r.output_path;
    if (r.masked) s["masked"] = masked_json(*r.masked);
  }
  return dump(s);
}

std::vector<std::string> json_lines(const analysis_result& r) {
  std::vector<std::string> lines;
  for (const auto& e : r.entries) lines.push_back(entry_json_line(r.path, e));
  lines.push_back(summary_json_line(r, tally_of(r)));
  return lines;
}

std::string timeline_header(const analysis_result& r, std::optional<double> duration) {
  std::string out = terminal_name(r.path);
  if (r.error) return out + ": error: " + terminal_name(*r.error) + "\n";
  out += "  (" + r.source.format + ", " + std::to_string(r.source.sample_rate) + " Hz, " +
         std::to_string(r.source.channels) + (r.source.channels == 1 ? " channel" : " channels");
  if (duration) out += ", " + seconds(*duration) + " s";
  return out + ")\n";
}

std::string timeline_entry_text(const timeline_entry& e) {
  const std::string indent(24, ' ');
  std::string out = pad(seconds(block_seconds(e.block), "%9.2f s  "), 13);
  switch (e.what) {
    case timeline_entry::kind::line_event:
      out += "line       " + std::string(events::event_name(e.code)) + "\n";
      break;
    case timeline_entry::kind::dtmf:
      out += "dtmf       " + std::string(1, synth::dtmf_key_char(static_cast<int>(e.code))) + "\n";
      break;
    case timeline_entry::kind::caller_id: {
      const auto& m = e.message;
      if (e.dtmf_cid) {
        out += "caller ID  " + dtmf_cid_heading(*e.dtmf_cid) + "\n";
        for (const auto& [key, value] : dtmf_cid_lines(*e.dtmf_cid)) out += indent + pad(key, 11) + value + "\n";
        break;
      }
      if (e.group.bytes.empty())
        out += "caller ID  carrier, no message\n";
      else
        out += "caller ID  " + message_type_text(m.type) + ", " +
               (m.checksum_ok ? "checksum ok" : "checksum wrong") +
               (m.status == callerid::parse_status::ok ? "" : ", " + std::string(callerid::status_name(m.status))) +
               "\n";
      for (const auto& p : m.parameters) {
        std::string value;
        switch (callerid::describe_parameter(p.type).kind) {
          case parameter_kind::text: value = p.type == 0x01 ? datetime_text(p.value) : terminal_text(p.value); break;
          case parameter_kind::absence: value = "(" + callerid::absence_reason(p.value) + ")"; break;
          case parameter_kind::indicator: value = callerid::indicator_state(p.value); break;
          case parameter_kind::binary: value = callerid::hex_bytes(p.value); break;
        }
        out += indent + pad(parameter_key(p.type) + " ", 11) + value + "\n";  // a space after a long key too
      }
      out += indent + pad("bytes", 11) + callerid::hex_bytes(e.group.bytes) + "\n";
      if (e.group.skipped)
        out += indent + std::to_string(e.group.skipped) + " byte(s) before the message skipped\n";
      if (e.group.discarded)
        out += indent + std::to_string(e.group.discarded) + " byte(s) after the checksum ignored\n";
      if (e.burst) {
        out += indent + pad("burst", 11) + burst_tones_text(*e.burst) + "\n";
        out += indent + pad("", 11) + burst_timing_text(*e.burst) + "\n";
      }
      break;
    }
  }
  return out;
}

std::string timeline_footer(const analysis_result& r, const timeline_tally& t) {
  std::string out;
  for (const auto& w : r.warnings) out += "  warning: " + terminal_name(w) + "\n";
  out += "  summary: " + std::to_string(t.caller_ids) + " caller ID message(s), " + std::to_string(t.caller_ids_ok) +
         " valid; keys " + (t.keys.empty() ? "none" : "\"" + t.keys + "\"") + "; " + std::to_string(r.blocks) +
         " blocks\n";
  if (!r.output_path.empty()) out += "  levelled copy: " + terminal_name(r.output_path) + "\n";
  if (r.masked) out += "  keys masked: " + masked_text(*r.masked) + "\n";
  return out;
}

std::string timeline_text(const analysis_result& r) {
  std::string out = timeline_header(r, r.seconds());
  if (r.error) return out;
  for (const auto& e : r.entries) out += timeline_entry_text(e);
  return out + timeline_footer(r, tally_of(r));
}

}  // namespace tessic::cli
