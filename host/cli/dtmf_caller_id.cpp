#include "host/cli/dtmf_caller_id.h"

#include "signals/dtmf_generator.h"
#include "tessic_vtool.h"

#include <optional>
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
  for (auto& e : r.entries)
    if (e.what == timeline_entry::kind::dtmf) e.tone = diagnostics::measure_dtmf_tone(raw, key_of(e), e.block * TESSIC_BLOCK_SAMPLES);

  // Each caller ID found, by the entry of its first key: it goes in front of
  // that key, and its keys stay keys.
  std::vector<std::optional<timeline_entry>> before(r.entries.size());
  std::vector<std::size_t> run;  // entries of one burst of keys
  const auto flush = [&] {
    std::string keys;
    for (const std::size_t i : run) keys.push_back(key_of(r.entries[i]));
    if (auto message = callerid::dtmf_cid_of_burst(keys)) {
      dtmf_cid_entry m;
      m.message = std::move(*message);
      for (const std::size_t i : run) {
        r.entries[i].grouped = true;
        m.tones.push_back(r.entries[i].tone);
        m.blocks.push_back(r.entries[i].block);
      }
      m.end_block = r.entries[run.back()].block;
      timeline_entry id{.what = timeline_entry::kind::caller_id, .block = r.entries[run.front()].block};
      id.dtmf_cid = std::move(m);
      before[run.front()] = std::move(id);
    }
    run.clear();
  };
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
          if (start > prev_end && start - prev_end >= kDtmfCidMaxGap) flush();
        }
        run.push_back(i);
        break;
    }
  }
  flush();
  std::vector<timeline_entry> all;
  all.reserve(r.entries.size());
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    if (before[i]) all.push_back(std::move(*before[i]));
    all.push_back(std::move(r.entries[i]));
  }
  r.entries = std::move(all);
}

}  // namespace tessic::cli
