// analyze --mask-dtmf: every key's span silenced in the levelled audio (see
// host/diagnostics/dtmf_mask.h for the span), keys sent as caller ID
// included, and every tone the host finds on the raw audio itself
// (host/diagnostics/dtmf_tone_finder.h), reported or not.
#pragma once

#include "host/cli/file_analysis.h"
#include "host/diagnostics/dtmf_mask.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tessic::cli {

// The merged spans of the result's keys and of the tones found on raw (the
// audio before the tool, sample for sample with levelled); silences them in
// levelled.
std::vector<diagnostics::sample_span> mask_dtmf_keys(std::span<const int16_t> raw, std::vector<int16_t>& levelled,
                                                     const analysis_result& r);

}  // namespace tessic::cli
