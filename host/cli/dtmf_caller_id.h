// Caller ID sent as DTMF keys on hook: keys of one burst (gaps under 200 ms)
// before the first ring, or before hook-off when no ring is known, that
// start with A, B or D become one caller-ID entry; all other keys stay keys.
#pragma once

#include "host/cli/file_analysis.h"

#include <cstdint>
#include <span>

namespace tessic::cli {

// Longest silence between two keys of one message, in samples (200 ms).
inline constexpr std::size_t kDtmfCidMaxGap = 1600;

// Finds each key's tone on the raw audio (kept on the dtmf entries), then
// turns the keys that form caller-ID messages into caller-ID entries.
void find_dtmf_caller_ids(std::span<const int16_t> raw, analysis_result& r);

}  // namespace tessic::cli
