// Caller-ID burst diagnostics for an analysis: each caller-ID entry measured
// on the raw (unlevelled) audio.
#pragma once

#include "host/cli/file_analysis.h"

#include <cstdint>
#include <span>

namespace tessic::cli {

// Measures the burst of every caller-ID entry (its carrier notice, the block
// of its last byte, the first ring of the timeline). A carrier notice that no
// byte followed stays in the timeline only when a burst was found there (an
// FSK mark that ended in nothing is what a failing line looks like); otherwise
// it is counted in `carriers` only.
void measure_bursts(std::span<const int16_t> raw, analysis_result& r);

}  // namespace tessic::cli
