// The plain statement a report gives for a caller-ID burst that did not give
// a valid message: the likeliest cause its record points to (too quiet, too
// noisy, tones off frequency, too much twist, truncated, corrupted).
#pragma once

#include "host/report/call_view.h"

#include <string>

namespace tessic::report {

struct burst_verdict {
  std::string cause;   // short: "too quiet", "truncated", ...; empty for a valid message
  std::string detail;  // one sentence a person can act on
};

// From the record's status and, when present, its diagnostics.
burst_verdict judge_burst(const json& caller_id_record);

}  // namespace tessic::report
