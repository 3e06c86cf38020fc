// Caller ID sent as DTMF keys on hook: a burst of keys (gaps under 200 ms)
// before the first ring, or before hook-off when no ring is known, that is
// one whole message (start key, digits, end key) gets a caller-ID entry in
// front of its first key. Every key stays a key entry; a message's keys are
// marked as grouped by it.
#pragma once

#include "host/cli/file_analysis.h"

#include <cstdint>
#include <span>

namespace tessic::cli {

// Longest silence between two keys of one message, in samples (200 ms).
inline constexpr std::size_t kDtmfCidMaxGap = 1600;

// Finds each key's tone on the raw audio (kept on the dtmf entries), then
// adds a caller-ID entry for each burst that is a message.
void find_dtmf_caller_ids(std::span<const int16_t> raw, analysis_result& r);

}  // namespace tessic::cli
