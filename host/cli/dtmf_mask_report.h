// The spans analyze --mask-dtmf silenced, as the summary shows them.
#pragma once

#include "host/diagnostics/dtmf_mask.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tessic::cli {

// [[start, end], ...] in seconds (sample / 8000, exact).
nlohmann::ordered_json masked_json(const std::vector<diagnostics::sample_span>& spans);

// "3 span(s), 0.62 s silenced" for the timeline.
std::string masked_text(const std::vector<diagnostics::sample_span>& spans);

}  // namespace tessic::cli
