/*
 * Collects reported keys into a run and turns a run that is one whole message into a caller-ID
 * entry. A new key extends the run or, after too long a silence, closes it first; line events, an
 * FSK caller ID and the end of the audio close it through flush(). The ring state decides whether
 * keys are collected, but the key counter runs on regardless, so a burst's ordinals count ignored
 * keys too.
 */
#include "host/line/dtmf_caller_id.h"

#include "signals/dtmf_generator.h"
#include "tessic_vtool.h"

#include <optional>
#include <string>
#include <vector>

namespace tessic::line {
namespace {

// A key report without its tone found: taken as a 60 ms tone that ended at
// the end of the report's block.
constexpr std::size_t kAssumedTone = 480;

// With 160-sample blocks and no tone found, a report in block 9 ends at 1600 and so starts at
// 1120. Up to block 2 the result is 0, as the unsigned subtraction would otherwise wrap.
std::size_t tone_start(std::size_t block, const std::optional<diagnostics::dtmf_tone_diagnostics>& tone) {
  if (tone) return tone->start_sample;
  const std::size_t end = (block + 1) * TESSIC_BLOCK_SAMPLES;
  return end > kAssumedTone ? end - kAssumedTone : 0;
}

std::size_t tone_end(std::size_t block, const std::optional<diagnostics::dtmf_tone_diagnostics>& tone) {
  return tone ? tone->end_sample : (block + 1) * TESSIC_BLOCK_SAMPLES;
}

char key_char(uint32_t code) { return synth::dtmf_key_char(static_cast<int>(code)); }

}  // namespace

std::optional<dtmf_cid_burst> dtmf_cid_tracker::flush() {
  std::optional<dtmf_cid_burst> out;
  std::string keys;
  for (const auto& k : run_) keys.push_back(key_char(k.code));
  if (auto message = callerid::dtmf_cid_of_burst(keys)) {
    dtmf_cid_entry m;
    m.message = std::move(*message);
    for (const auto& k : run_) {
      // An unmeasured key keeps an empty slot, so tones and blocks share one index.
      m.tones.push_back(k.tone);
      m.blocks.push_back(k.block);
    }
    m.end_block = run_.back().block;
    timeline_entry id{.what = timeline_entry::kind::caller_id, .block = run_.front().block};
    id.dtmf_cid = std::move(m);
    out = dtmf_cid_burst{std::move(id), run_first_, run_.size()};
  }
  run_.clear();
  return out;
}

std::optional<dtmf_cid_burst> dtmf_cid_tracker::line_event(uint32_t code) {
  // Any event code closes the run, even one that leaves the ring state alone.
  auto out = flush();
  // A ring or the handset lifted ends the time for caller ID; the line put
  // back, reset or plugged in starts it again.
  if (code == TESSIC_EVENT_RINGING || code == TESSIC_EVENT_HOOK_OFF)
    on_hook_before_ring_ = false;
  else if (code == TESSIC_EVENT_HOOK_ON || code == TESSIC_EVENT_PLUG_IN || code == TESSIC_EVENT_LINE_RESET ||
           code == TESSIC_EVENT_RING_CANCEL)
    on_hook_before_ring_ = true;
  return out;
}

std::optional<dtmf_cid_burst> dtmf_cid_tracker::key(std::size_t block, uint32_t code,
                                                    const std::optional<diagnostics::dtmf_tone_diagnostics>& tone) {
  const std::size_t ordinal = keys_++;
  if (!on_hook_before_ring_) return std::nullopt;
  std::optional<dtmf_cid_burst> out;
  if (!run_.empty()) {
    const std::size_t prev_end = tone_end(run_.back().block, run_.back().tone);
    const std::size_t start = tone_start(block, tone);
    // The first test keeps overlapping tones from wrapping the subtraction. After a tone ending at
    // 4000, a key starting at 5599 joins; one at 5600 closes the run and opens the next.
    if (start > prev_end && start - prev_end >= kDtmfCidMaxGap) out = flush();
  }
  if (run_.empty()) run_first_ = ordinal;
  run_.push_back({block, code, tone});
  return out;
}

std::optional<std::size_t> dtmf_cid_tracker::open_until() const {
  if (run_.empty()) return std::nullopt;
  return tone_end(run_.back().block, run_.back().tone) + kDtmfCidMaxGap;
}

}  // namespace tessic::line
