// The calls of a recording, read from its line events, caller-ID bursts and
// keys: a call begins with the first sign of it on an idle line (a ring, a
// caller-ID burst, a key, the handset lifted) and ends when the handset goes
// back, the ringing is cancelled or the line is reset, or, unanswered, when
// the line has been quiet for kQuietEnd seconds.
#pragma once

#include "host/report/call_view.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace tessic::report {

struct call_span {
  double from = 0.0;  // first sign of the call
  double to = 0.0;    // its end (the recording's end for a call still open)
  std::optional<double> hook_off;  // the handset lifted
  double off_hook = 0.0;           // seconds off hook in the call
  std::vector<std::size_t> bursts;  // indices into call_view::bursts
  std::vector<std::size_t> keys;    // indices into call_view::keys, those of a caller ID sent as keys left out
};

// Rings come every 4 to 6 s; a line quiet for longer than this no longer rings.
inline constexpr double kQuietEnd = 8.0;

std::vector<call_span> find_calls(const call_view& view);

// The caller ID of a call as one line: the first valid message's number
// (or why it is absent) and name; otherwise the first burst's status; "none"
// without a burst.
std::string call_caller_text(const call_view& view, const call_span& call);

}  // namespace tessic::report
