#include "host/cli/dtmf_masking.h"

namespace tessic::cli {

std::vector<diagnostics::sample_span> mask_dtmf_keys(std::vector<int16_t>& levelled, const analysis_result& r) {
  std::vector<diagnostics::sample_span> spans;
  for (const auto& e : r.entries) {
    if (e.what == timeline_entry::kind::dtmf) spans.push_back(diagnostics::dtmf_mask_span(levelled, e.block, e.tone));
  }
  auto merged = diagnostics::merge_spans(std::move(spans), levelled.size());
  diagnostics::silence_spans(levelled, merged);
  return merged;
}

}  // namespace tessic::cli
