/*
 * Converts silenced sample spans at 8000 Hz into pairs of seconds for JSON, or into a count and
 * total length for text.
 */
#include "host/cli/dtmf_mask_report.h"

#include <cstdio>

namespace tessic::cli {

nlohmann::ordered_json masked_json(const std::vector<diagnostics::sample_span>& spans) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& s : spans)
    out.push_back({static_cast<double>(s.start) / 8000.0, static_cast<double>(s.end) / 8000.0});
  return out;
}

std::string masked_text(const std::vector<diagnostics::sample_span>& spans) {
  std::size_t total = 0;
  // Overlapping spans would count twice. Spans 0-800 and 1600-2400 add up to 1600 samples, 0.20 s.
  for (const auto& s : spans) total += s.end - s.start;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%zu span(s), %.2f s silenced", spans.size(), static_cast<double>(total) / 8000.0);
  return buf;
}

}  // namespace tessic::cli
