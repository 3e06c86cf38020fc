// analyze --mask-dtmf: every key's span silenced in the levelled audio (see
// host/diagnostics/dtmf_mask.h for the span), keys sent as caller ID included.
#pragma once

#include "host/cli/file_analysis.h"
#include "host/diagnostics/dtmf_mask.h"

#include <cstdint>
#include <vector>

namespace tessic::cli {

// The merged spans of the result's keys; silences them in levelled.
std::vector<diagnostics::sample_span> mask_dtmf_keys(std::vector<int16_t>& levelled, const analysis_result& r);

}  // namespace tessic::cli
