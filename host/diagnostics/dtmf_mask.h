// Spans of stored audio to silence so that no DTMF key survives in it (card
// numbers and PINs keyed by callers must not be kept).
//
// A key's span runs from the start of the block before the one in which the
// tool reported it (or from the tone's start found on the audio, when that
// is earlier) to the tone's end found on the audio, widened by kMaskMargin on
// both sides: the edges are placed within a few samples, and what a margin
// leaves of a tone is far shorter than any detector needs to hear a key.
// Without the tone found, the span ends where the power falls below a
// quarter of that of the report's block (2 s at most). Beside the keys the
// tool reports, every tone the host's own, more sensitive finder hears
// (dtmf_tone_finder.h) is masked the same way, tone and margins.
#pragma once

#include "host/diagnostics/dtmf_tone.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessic::diagnostics {

inline constexpr std::size_t kMaskMargin = 160;  // 20 ms
inline constexpr std::size_t kMaskBlock = 160;   // the tool's record block

struct sample_span {
  std::size_t start = 0;  // first sample
  std::size_t end = 0;    // one past the last
  bool operator==(const sample_span&) const = default;
};

// The span of one key reported during block report_block.
sample_span dtmf_mask_span(std::span<const int16_t> audio, std::size_t report_block,
                           const std::optional<dtmf_tone_diagnostics>& tone);

// The span of a tone found on the audio (dtmf_tone_finder.h): the tone
// widened by kMaskMargin on both sides, clipped to size samples.
sample_span tone_mask_span(sample_span tone, std::size_t size);

// Sorted, overlapping and touching spans joined, clipped to size samples.
std::vector<sample_span> merge_spans(std::vector<sample_span> spans, std::size_t size);

// Sets the samples of every span to 0; the rest is left as it is.
void silence_spans(std::span<int16_t> audio, std::span<const sample_span> spans);

}  // namespace tessic::diagnostics
