/*
 * Turns one timeline entry into a JSON object, with the time first and then the members for its
 * kind. A caller ID takes one of two paths: one sent as DTMF keys is filled in by the DTMF report,
 * one sent as FSK is built here from its grouped bytes, parsed message and burst measurement.
 * Parameter and message types without a name fall back to their hex value, so unknown ones still
 * show up.
 */
#include "host/line/event_json.h"

#include "host/events/line_event_list.h"
#include "host/line/diagnostics_report.h"
#include "host/line/dtmf_cid_report.h"
#include "host/text/charset.h"
#include "signals/dtmf_generator.h"

#include <cstdio>

namespace tessic::line {
namespace {

using json = nlohmann::ordered_json;
using callerid::parameter_kind;

// Fields for JSON: text and absence reasons as UTF-8 strings, binary values as hex.
json fields_json(const callerid::cid_message& m) {
  json fields = json::object();
  for (const auto& p : m.parameters) {
    std::string key = parameter_key(p.type);
    // A repeated parameter must not overwrite the earlier one: a second "number" becomes
    // "number_2", a third "number_3".
    for (int n = 2; fields.contains(key); ++n) key = parameter_key(p.type) + "_" + std::to_string(n);
    switch (callerid::describe_parameter(p.type).kind) {
      // The JSON library throws when it prints a string that is not valid UTF-8, and a lone
      // Latin-1 byte above 0x7f is not, hence the conversion.
      case parameter_kind::text: fields[key] = text::latin1_to_utf8(p.value); break;
      case parameter_kind::absence: fields[key] = callerid::absence_reason(p.value); break;
      case parameter_kind::indicator: fields[key] = callerid::indicator_state(p.value); break;
      case parameter_kind::binary: fields[key] = callerid::hex_bytes(p.value); break;
    }
  }
  return fields;
}

}  // namespace

// An unnamed type 0x0b gives "param_0b"; two digits cover every uint8_t, so the buffer is never
// too short.
std::string parameter_key(uint8_t type) {
  const auto info = callerid::describe_parameter(type);
  if (!info.key.empty()) return std::string(info.key);
  char buf[16];
  std::snprintf(buf, sizeof buf, "param_%02x", type);
  return buf;
}

std::string message_type_text(uint8_t type) {
  const auto name = callerid::message_type_name(type);
  if (!name.empty()) return std::string(name);
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", type);
  return buf;
}

json entry_json(const timeline_entry& e) {
  json j{{"time", block_seconds(e.block)}};
  switch (e.what) {
    case timeline_entry::kind::line_event:
      j["event"] = "line_event";
      j["name"] = events::event_name(e.code);
      break;
    case timeline_entry::kind::dtmf:
      j["event"] = "dtmf";
      j["key"] = std::string(1, synth::dtmf_key_char(static_cast<int>(e.code)));
      j["code"] = e.code;
      break;
    case timeline_entry::kind::caller_id:
      j["event"] = "caller_id";
      // A DTMF caller ID leaves the switch here, before the FSK members are read.
      if (e.dtmf_cid) {
        add_dtmf_cid_json(*e.dtmf_cid, j);
        break;
      }
      j["standard"] = "fsk";
      j["bytes"] = callerid::hex_bytes(e.group.bytes);
      j["checksum_ok"] = e.message.checksum_ok;
      j["fields"] = fields_json(e.message);
      // With no bytes received there is no type to report, so it is null rather than the parsed
      // message's value.
      j["type"] = e.group.bytes.empty() ? json(nullptr) : json(message_type_text(e.message.type));
      j["status"] = callerid::status_name(e.message.status);
      j["end_time"] = block_seconds(e.group.end_block);
      j["extra_bytes"] = e.group.discarded;
      j["skipped_bytes"] = e.group.skipped;
      j["diagnostics"] = burst_json(e.burst);
      break;
  }
  return j;
}

}  // namespace tessic::line
