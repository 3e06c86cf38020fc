/*
 * Gathers spans from the reported keys and from a separate search of the raw audio, then silences
 * their union in the levelled audio.
 */
#include "host/cli/dtmf_masking.h"

#include "host/diagnostics/dtmf_tone_finder.h"

namespace tessic::cli {

std::vector<diagnostics::sample_span> mask_dtmf_keys(std::span<const int16_t> raw, std::vector<int16_t>& levelled,
                                                     const analysis_result& r) {
  std::vector<diagnostics::sample_span> spans;
  for (const auto& e : r.entries)
    if (e.what == timeline_entry::kind::dtmf) spans.push_back(diagnostics::dtmf_mask_span(levelled, e.block, e.tone));
  for (const auto& tone : diagnostics::find_dtmf_tones(raw))
    spans.push_back(diagnostics::tone_mask_span(tone, levelled.size()));
  // All spans are worked out before any silencing, since dtmf_mask_span is given the same levelled
  // audio.
  auto merged = diagnostics::merge_spans(std::move(spans), levelled.size());
  diagnostics::silence_spans(levelled, merged);
  return merged;
}

}  // namespace tessic::cli
