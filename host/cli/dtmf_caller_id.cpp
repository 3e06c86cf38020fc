/*
 * Rewrites the timeline so that the keys of a caller-ID message become one entry at the place of
 * the first key. Each key's tone is measured, the walk over the entries gathers keys into runs,
 * and each run is searched for messages when a gap, a line event or another caller ID closes it.
 * Runs hold indices into the entries, so the walk only marks entries to drop and removes them at
 * the very end.
 */
#include "host/cli/dtmf_caller_id.h"

#include "signals/dtmf_generator.h"
#include "tessic_vtool.h"

#include <string>
#include <vector>

namespace tessic::cli {
namespace {

// A key report without its tone found: taken as a 60 ms tone that ended at
// the end of the report's block.
constexpr std::size_t kAssumedTone = 480;

// Without a tone, block 10 ends at sample 1760 and gives a start of 1280. In block 0 the end is
// 160, less than the assumed length, so 0 is returned instead of letting the unsigned subtraction
// wrap.
std::size_t tone_start(const timeline_entry& e) {
  if (e.tone) return e.tone->start_sample;
  const std::size_t end = (e.block + 1) * TESSIC_BLOCK_SAMPLES;
  return end > kAssumedTone ? end - kAssumedTone : 0;
}

std::size_t tone_end(const timeline_entry& e) {
  return e.tone ? e.tone->end_sample : (e.block + 1) * TESSIC_BLOCK_SAMPLES;
}

char key_of(const timeline_entry& e) { return synth::dtmf_key_char(static_cast<int>(e.code)); }

}  // namespace

void find_dtmf_caller_ids(std::span<const int16_t> raw, analysis_result& r) {
  // Must come before the walk: the gaps between keys are taken from these tones where found.
  for (auto& e : r.entries)
    if (e.what == timeline_entry::kind::dtmf) e.tone = diagnostics::measure_dtmf_tone(raw, key_of(e), e.block * TESSIC_BLOCK_SAMPLES);

  std::vector<bool> drop(r.entries.size(), false);
  std::vector<std::size_t> run;  // entries of one burst of keys
  const auto flush = [&] {
    std::string keys;
    for (const std::size_t i : run) keys.push_back(key_of(r.entries[i]));
    // Position at in keys is also the position in run. A length of 0 leaves that key as it is and
    // tries the next one; if position 1 then gives 4, entries 1 to 4 of the run become one
    // message.
    for (std::size_t at = 0; at < keys.size();) {
      const std::size_t n = callerid::dtmf_cid_length(std::string_view(keys).substr(at));
      if (n == 0) {
        ++at;
        continue;
      }
      timeline_entry& first = r.entries[run[at]];
      dtmf_cid_entry m;
      m.message = callerid::parse_dtmf_cid(std::string_view(keys).substr(at, n));
      for (std::size_t k = at; k < at + n; ++k) {
        // Copies the first key's tone too, which is why first.tone is reset only after this loop.
        m.tones.push_back(r.entries[run[k]].tone);
        m.blocks.push_back(r.entries[run[k]].block);
        if (k > at) drop[run[k]] = true;
      }
      m.end_block = r.entries[run[at + n - 1]].block;
      first.what = timeline_entry::kind::caller_id;
      first.code = 0;
      first.tone.reset();
      first.dtmf_cid = std::move(m);
      at += n;
    }
    run.clear();
  };
  // Starts true, so keys ahead of any line event can form a message.
  bool on_hook_before_ring = true;
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    const timeline_entry& e = r.entries[i];
    switch (e.what) {
      case timeline_entry::kind::line_event:
        flush();
        // A ring or the handset lifted ends the time for caller ID; the line
        // put back, reset or plugged in starts it again.
        if (e.code == TESSIC_EVENT_RINGING || e.code == TESSIC_EVENT_HOOK_OFF)
          on_hook_before_ring = false;
        else if (e.code == TESSIC_EVENT_HOOK_ON || e.code == TESSIC_EVENT_PLUG_IN ||
                 e.code == TESSIC_EVENT_LINE_RESET || e.code == TESSIC_EVENT_RING_CANCEL)
          on_hook_before_ring = true;
        break;
      case timeline_entry::kind::caller_id:
        flush();
        break;
      case timeline_entry::kind::dtmf:
        if (!on_hook_before_ring) break;
        if (!run.empty()) {
          const std::size_t prev_end = tone_end(r.entries[run.back()]);
          const std::size_t start = tone_start(e);
          // Estimated tones can overlap, so the order is tested before the unsigned subtraction. A
          // gap of 1600 samples splits the run, 1599 does not.
          if (start > prev_end && start - prev_end >= kDtmfCidMaxGap) flush();
        }
        run.push_back(i);
        break;
    }
  }
  // The last run has no later entry to close it.
  flush();
  std::vector<timeline_entry> kept;
  kept.reserve(r.entries.size());
  for (std::size_t i = 0; i < r.entries.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(r.entries[i]));
  r.entries = std::move(kept);
}

}  // namespace tessic::cli
