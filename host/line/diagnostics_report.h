// Burst diagnostics as the analyze command prints them: a JSON object for
// the caller_id event's "diagnostics" and a short line for the timeline.
#pragma once

#include "host/diagnostics/burst_diagnostics.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tessic::line {

// Frequencies in Hz and levels in dB to two decimals, times in seconds and
// lengths in milliseconds; what could not be measured is null, every key
// when the burst could not be measured at all.
nlohmann::ordered_json burst_json(const std::optional<diagnostics::fsk_burst_diagnostics>& d);

// "bell202, mark 1200.0 Hz (+0.00 %), space ..."; and the timing line.
std::string burst_tones_text(const diagnostics::fsk_burst_diagnostics& d);
std::string burst_timing_text(const diagnostics::fsk_burst_diagnostics& d);

}  // namespace tessic::line
