// The calls of a recording, read from its line events, caller-ID bursts and
// keys by call_tracker (call_tracker.h says what a call is).
#pragma once

#include "host/report/call_tracker.h"
#include "host/report/call_view.h"

#include <string>
#include <vector>

namespace tessic::report {

std::vector<call_span> find_calls(const call_view& view);

// The caller ID of a call as one line: the first valid message's number
// (or why it is absent) and name; otherwise the first burst's status; "none"
// without a burst.
std::string call_caller_text(const call_view& view, const call_span& call);

}  // namespace tessic::report
