// DTMF masking of a live stream: the levelled blocks pass through with a
// short delay, and each reported key's span (as dtmf_mask.h defines it) is
// silenced before its samples leave.
//
// A span can start three blocks before the end of the block in which the key
// was reported (the block before the report's, less the margin), so that
// much is always held back: 60 ms, no longer than the shortest key the tool
// reports plus the margin. (A tone that began earlier than the block before
// its report, as the whole-file masking finds it, keeps its start silenced
// as long as it lies in those 60 ms; only the leading margin may be shorter.) While a key's tone lasts, everything from its
// span's start is held; once the tone has ended (found on the raw audio, as
// offline) and the margin after it has come, the span is silenced and
// released. The delay is thus at most the tone's length plus the margin
// (rounded up to a block), and memory is bounded: a key held for more than
// kMaxHeld has what is there silenced and released, and goes on being masked.
// The tones the host's own finder hears on the raw audio (dtmf_tone_finder.h)
// are held and silenced the same way, from their start less the margin (the
// finder knows a tone 20 ms after its start, so the 60 ms held back cover it).
#pragma once

#include "host/diagnostics/dtmf_mask.h"
#include "host/diagnostics/dtmf_tone_finder.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace tessic::diagnostics {

class live_dtmf_masker {
 public:
  static constexpr std::size_t kHold = 3 * kMaskBlock;   // 60 ms
  static constexpr std::size_t kMaxHeld = 10 * 8000;     // 10 s

  // One record block: the raw samples (as captured) and the levelled ones,
  // and the keys ('0'-'9', 'A'-'D', '*', '#') the tool reported during it.
  // Appends the samples now final to out.
  void push(std::span<const int16_t> raw, std::span<const int16_t> levelled, std::span<const char> keys,
            std::vector<int16_t>& out);
  // The end of the stream: closes open keys and releases everything.
  void finish(std::vector<int16_t>& out);

  // Spans silenced so far, in stream samples, merged and in order.
  const std::vector<sample_span>& spans() const { return spans_; }
  // Samples pushed but not yet released.
  std::size_t held() const { return levelled_.size(); }

 private:
  struct open_key {
    std::size_t block;  // of the report
    char key;
  };
  void close_keys(bool all);
  void release(std::size_t upto, std::vector<int16_t>& out);
  void add_span(sample_span s);

  std::deque<int16_t> raw_;
  std::deque<int16_t> levelled_;
  std::size_t base_ = 0;  // stream position of raw_[0] / levelled_[0]
  std::size_t end_ = 0;   // stream position after the last sample pushed
  std::size_t blocks_ = 0;
  std::vector<open_key> open_;
  dtmf_tone_finder finder_;      // tones on the raw audio, reported or not
  std::vector<sample_span> tones_;  // their spans, until the margin after each has come
  std::size_t silenced_to_ = 0;  // a tone held too long is silenced up to here
  std::vector<sample_span> spans_;
};

}  // namespace tessic::diagnostics
