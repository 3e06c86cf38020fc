/*
 * Converts an entry's block numbers into stream-sample positions for the burst search.
 */
#include "host/line/burst_measurement.h"

#include "tessic_vtool.h"

namespace tessic::line {

diagnostics::burst_hints burst_hints_of(const timeline_entry& e, std::optional<std::size_t> first_ring_sample) {
  diagnostics::burst_hints hints;
  hints.carrier_sample = e.group.carrier_block * TESSIC_BLOCK_SAMPLES;
  if (!e.group.bytes.empty()) {
    // One past the end block's last sample; an entry without bytes leaves both byte hints at their
    // defaults.
    hints.last_byte_sample = (e.group.end_block + 1) * TESSIC_BLOCK_SAMPLES;
    hints.last_byte = e.group.bytes.back();
  }
  hints.first_ring_sample = first_ring_sample;
  return hints;
}

}  // namespace tessic::line
