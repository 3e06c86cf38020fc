// Where the burst diagnostics look for the burst of a caller-ID entry, on
// the raw (unlevelled) audio.
#pragma once

#include "host/line/timeline_entry.h"

#include <cstdint>
#include <optional>

namespace tessic::line {

// Where to look for the burst of a caller-ID entry (its carrier notice, the
// block of its last byte), in stream samples.
diagnostics::burst_hints burst_hints_of(const timeline_entry& e, std::optional<std::size_t> first_ring_sample);

}  // namespace tessic::line
