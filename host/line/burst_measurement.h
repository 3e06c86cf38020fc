// Caller-ID burst diagnostics for an analysis: each caller-ID entry measured
// on the raw (unlevelled) audio.
#pragma once

#include "host/line/timeline_entry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessic::line {

// Where to look for the burst of a caller-ID entry (its carrier notice, the
// block of its last byte), in stream samples.
diagnostics::burst_hints burst_hints_of(const timeline_entry& e, std::optional<std::size_t> first_ring_sample);

// Measures the burst of every caller-ID entry (its carrier notice, the block
// of its last byte, the first ring of the timeline). A carrier notice that no
// byte followed stays in the timeline only when a burst was found there (an
// FSK mark that ended in nothing is what a failing line looks like); otherwise
// it is counted in `carriers` only.
void measure_bursts(std::span<const int16_t> raw, std::vector<timeline_entry>& entries);

}  // namespace tessic::line
