// A DTMF key's tone on the line audio: where it starts and ends, and its two
// tones' frequencies and levels.
//
// The tool reports a key once it has heard enough of it, so the tone began
// before the report and may last well after it. The tone is followed on the
// audio in 20 ms frames every 5 ms (a frame holds the key while the key's two
// tones carry most of its power), then its edges are placed to the sample
// where a 2.5 ms window holds half the tone's power.
#pragma once

#include "host/diagnostics/burst_diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tessic::diagnostics {

struct dtmf_tone_diagnostics {
  char key = '?';
  std::size_t start_sample = 0;  // first sample of the tone
  std::size_t end_sample = 0;    // one past its last
  measured_tone row;             // the low-group tone
  measured_tone column;          // the high-group tone
  double twist_db() const { return column.dbm0 - row.dbm0; }  // high group minus low group
};

// The nominal tones of a key ('0'-'9', 'A'-'D', '*', '#'); false for others.
bool dtmf_nominal(char key, double& row_hz, double& column_hz);

// Whether the key's two tones carry most of the power of the 20 ms from at.
bool dtmf_tone_present(std::span<const int16_t> audio, char key, std::size_t at);

// The tone of the key reported in the block that starts at report_sample.
// Nullopt when the key's two tones are not found there. Pure: depends on the
// audio and the arguments only.
std::optional<dtmf_tone_diagnostics> measure_dtmf_tone(std::span<const int16_t> audio, char key,
                                                       std::size_t report_sample);

}  // namespace tessic::diagnostics
