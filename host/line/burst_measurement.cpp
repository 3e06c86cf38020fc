#include "host/line/burst_measurement.h"

#include "tessic_vtool.h"

#include <algorithm>

namespace tessic::line {

diagnostics::burst_hints burst_hints_of(const timeline_entry& e, std::optional<std::size_t> first_ring_sample) {
  diagnostics::burst_hints hints;
  hints.carrier_sample = e.group.carrier_block * TESSIC_BLOCK_SAMPLES;
  if (!e.group.bytes.empty()) {
    hints.last_byte_sample = (e.group.end_block + 1) * TESSIC_BLOCK_SAMPLES;
    hints.last_byte = e.group.bytes.back();
  }
  hints.first_ring_sample = first_ring_sample;
  return hints;
}

void measure_bursts(std::span<const int16_t> raw, std::vector<timeline_entry>& entries) {
  std::optional<std::size_t> first_ring;
  for (const auto& e : entries)
    if (e.what == timeline_entry::kind::line_event && e.code == TESSIC_EVENT_RINGING) {
      first_ring = e.block * TESSIC_BLOCK_SAMPLES;
      break;
    }
  for (auto& e : entries)
    if (e.what == timeline_entry::kind::caller_id) e.burst = diagnostics::measure_fsk_burst(raw, burst_hints_of(e, first_ring));
  std::erase_if(entries, [](const timeline_entry& e) {
    return e.what == timeline_entry::kind::caller_id && e.group.bytes.empty() && !e.burst;
  });
}

}  // namespace tessic::line
