#include "host/diagnostics/live_dtmf_masker.h"

#include "host/diagnostics/dtmf_tone.h"

#include <algorithm>
#include <cstdint>

namespace tessic::diagnostics {

void live_dtmf_masker::push(std::span<const int16_t> raw, std::span<const int16_t> levelled, std::span<const char> keys,
                            std::vector<int16_t>& out) {
  const std::size_t n = std::min(raw.size(), levelled.size());
  raw_.insert(raw_.end(), raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n));
  levelled_.insert(levelled_.end(), levelled.begin(), levelled.begin() + static_cast<std::ptrdiff_t>(n));
  end_ += n;
  for (const char k : keys) open_.push_back({blocks_, k});
  ++blocks_;
  close_keys(false);
  finder_.push(raw.first(n));
  for (const auto& tone : finder_.take()) tones_.push_back(tone_mask_span(tone, SIZE_MAX));
  // Held: the last kHold samples, and everything from the earliest start an
  // open key's span can have, a found tone's whose margin has not all come,
  // or a tone's still sounding.
  std::size_t upto = end_ > kHold ? end_ - kHold : 0;
  for (const auto& k : open_) {
    const std::size_t start = k.block > 0 ? (k.block - 1) * kMaskBlock : 0;
    upto = std::min(upto, start > kMaskMargin ? start - kMaskMargin : 0);
  }
  std::erase_if(tones_, [&](const sample_span& t) {
    if (t.end <= end_) {
      add_span(t);
      return true;
    }
    upto = std::min(upto, t.start);
    return false;
  });
  const std::size_t tone_from = finder_.pending_from();
  std::size_t tone_limit = std::max(tone_from > kMaskMargin ? tone_from - kMaskMargin : 0, silenced_to_);
  if (tone_limit < upto && levelled_.size() >= kMaxHeld) {
    // A tone sounding for kMaxHeld: what is there is silenced and released,
    // and it goes on being masked.
    add_span({base_, end_});
    silenced_to_ = tone_limit = end_;
  }
  upto = std::min(upto, tone_limit);
  release(upto, out);
}

void live_dtmf_masker::finish(std::vector<int16_t>& out) {
  close_keys(true);
  finder_.finish();
  for (const auto& tone : finder_.take()) tones_.push_back(tone_mask_span(tone, end_));
  for (const auto& t : tones_) add_span({t.start, std::min(t.end, end_)});
  tones_.clear();
  release(end_, out);
}

void live_dtmf_masker::close_keys(bool all) {
  if (open_.empty()) return;
  // While the newest 20 ms still hold every open key's tone (a key held
  // down), there is nothing to close: the tones are measured once they stop.
  if (!all && levelled_.size() < kMaxHeld && raw_.size() >= 2 * kMaskBlock) {
    const std::vector<int16_t> tail(raw_.end() - 2 * kMaskBlock, raw_.end());
    bool all_sounding = true;
    for (const auto& k : open_) all_sounding = all_sounding && dtmf_tone_present(tail, k.key, kMaskBlock);
    if (all_sounding && open_.front().block + 2 < blocks_) return;
  }
  // The held audio as one window (stream position base_).
  const std::vector<int16_t> raw(raw_.begin(), raw_.end());
  const std::vector<int16_t> levelled(levelled_.begin(), levelled_.end());
  std::vector<open_key> still;
  for (const auto& k : open_) {
    const std::size_t report = k.block * kMaskBlock;
    // A report older than the window (held too long) is measured from its start.
    const std::size_t rel_block = report >= base_ ? (report - base_) / kMaskBlock : 0;
    const auto tone = measure_dtmf_tone(raw, k.key, rel_block * kMaskBlock);
    sample_span s = dtmf_mask_span(levelled, rel_block, tone);
    // Ended: the tone's end and the margin after it have come (a tone not
    // found: its loud part has stopped a block before the newest samples).
    const bool ended = tone ? tone->end_sample + kMaskMargin <= levelled.size() : s.end + kMaskBlock <= levelled.size();
    if (all || ended) {
      add_span({base_ + s.start, base_ + s.end});
    } else if (levelled.size() >= kMaxHeld) {
      // Held too long: silence what is there and go on with the same key.
      add_span({base_ + s.start, end_});
      still.push_back({blocks_ - 1, k.key});
    } else {
      still.push_back(k);
    }
  }
  open_ = std::move(still);
}

void live_dtmf_masker::add_span(sample_span s) {
  spans_.push_back(s);
  spans_ = merge_spans(std::move(spans_), end_);
}

void live_dtmf_masker::release(std::size_t upto, std::vector<int16_t>& out) {
  upto = std::min(upto, end_);
  for (; base_ < upto; ++base_) {
    int16_t v = levelled_.front();
    // Spans are few and recent: the last ones are checked.
    for (auto it = spans_.rbegin(); it != spans_.rend() && it->end > base_; ++it)
      if (base_ >= it->start) {
        v = 0;
        break;
      }
    out.push_back(v);
    levelled_.pop_front();
    raw_.pop_front();
  }
}

}  // namespace tessic::diagnostics
