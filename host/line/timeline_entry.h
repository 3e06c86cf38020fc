// What happened on a line, one entry per event: a line event, a DTMF key or
// a caller-ID message (sent as FSK or as DTMF keys), each at its record block.
// The line analysis gives them as they complete; a recording's analysis
// (recording_analysis.h) puts them in timeline order.
#pragma once

#include "host/callerid/grouped_message.h"
#include "host/callerid/cid_message_parser.h"
#include "host/callerid/dtmf_cid_parser.h"
#include "host/diagnostics/burst_diagnostics.h"
#include "host/diagnostics/dtmf_tone.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessic::line {

// A caller ID sent as DTMF keys: the message and each key's tone.
struct dtmf_cid_entry {
  callerid::dtmf_cid_message message;
  std::vector<std::optional<diagnostics::dtmf_tone_diagnostics>> tones;  // one per key, if found on the audio
  std::vector<std::size_t> blocks;  // block of each key's report
  std::size_t end_block = 0;  // block of the last key's report
};

struct timeline_entry {
  enum class kind { line_event, caller_id, dtmf };
  kind what;
  std::size_t block;  // the record block before which the event was applied, or during which it was reported
  uint32_t code = 0;  // line event or key code
  callerid::grouped_message group{};  // caller_id only
  callerid::cid_message message{};    // caller_id only
  std::optional<diagnostics::fsk_burst_diagnostics> burst{};  // caller_id only, when a burst was found
  std::optional<dtmf_cid_entry> dtmf_cid{};                   // caller_id sent as DTMF keys
  std::optional<diagnostics::dtmf_tone_diagnostics> tone{};   // dtmf: the key's tone, if found on the audio
  bool grouped = false;  // dtmf: one of the keys of a caller ID sent as keys
};

// Start time of a block in seconds (block / 50, exact for printing).
inline double block_seconds(std::size_t block) { return static_cast<double>(block) / 50.0; }

}  // namespace tessic::line
