// Caller ID sent as DTMF keys on hook: a burst of keys (gaps under 200 ms)
// before the first ring, or before hook-off when no ring is known, that is
// one whole message (start key, digits, end key) gets a caller-ID entry at
// the block of its first key (recording_analysis puts it in front of that
// key). Every key stays a key entry; a message's keys are grouped by it.
#pragma once

#include "host/line/timeline_entry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessic::line {

// Longest silence between two keys of one message, in samples (200 ms).
inline constexpr std::size_t kDtmfCidMaxGap = 1600;

// A burst of keys that is a message: its caller-ID entry (at the block of
// its first key) and which keys it groups, counted from the tracker's first.
struct dtmf_cid_burst {
  timeline_entry entry;
  std::size_t first_key = 0;
  std::size_t keys = 0;
};

// Groups keys into bursts as they come, in timeline order: each key with its
// tone as measured on the raw audio (or none found), each line event and
// each FSK caller ID. A call that ends a burst that is a message returns it.
class dtmf_cid_tracker {
 public:
  std::optional<dtmf_cid_burst> key(std::size_t block, uint32_t code,
                                    const std::optional<diagnostics::dtmf_tone_diagnostics>& tone);
  std::optional<dtmf_cid_burst> line_event(uint32_t code);
  std::optional<dtmf_cid_burst> fsk_caller_id() { return flush(); }
  // The end of the audio, or no further key can join the burst.
  std::optional<dtmf_cid_burst> flush();
  // Sample after which a key no longer joins the open burst; none without one.
  std::optional<std::size_t> open_until() const;
  // The block of the open burst's first key: a caller ID found in it goes there.
  std::optional<std::size_t> first_block() const {
    return run_.empty() ? std::nullopt : std::optional<std::size_t>(run_.front().block);
  }

 private:
  struct key_record {
    std::size_t block;
    uint32_t code;
    std::optional<diagnostics::dtmf_tone_diagnostics> tone;
  };
  std::vector<key_record> run_;
  std::size_t run_first_ = 0;  // ordinal of run_[0]
  std::size_t keys_ = 0;       // keys seen so far
  bool on_hook_before_ring_ = true;
};

}  // namespace tessic::line
