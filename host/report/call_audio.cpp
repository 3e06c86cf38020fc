#include "host/report/call_audio.h"

#include "host/report/burst_panel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tessic::report {
namespace {

static_assert(call_audio::kBursts == kMaxSpectrograms, "the keeper keeps the bursts a page draws");

constexpr std::size_t kRate = 8000;
constexpr std::size_t kBlock = block_levels::kBlock;
constexpr double kBlockSeconds = static_cast<double>(kBlock) / kRate;
constexpr std::size_t kRecentSamples = call_audio::kRecentSeconds * kRate;
constexpr std::size_t kRecentBlocks = kRecentSamples / kBlock;

// One 20 ms block's levels, as make_block_levels gives them.
struct block_level {
  int16_t low = 0, high = 0;
  double squares = 0.0;
  std::size_t count = 0;
};

// The levels of a stream's blocks as its samples come, the latest
// kRecentBlocks of them kept.
class recent_blocks {
 public:
  void add(std::span<const int16_t> samples) {
    while (!samples.empty()) {
      // The rest of the block at once.
      const std::size_t n = std::min(samples.size(), kBlock - count_);
      const sample_levels l = levels_of(samples.first(n));
      low_ = count_ ? std::min(low_, l.low) : l.low;
      high_ = count_ ? std::max(high_, l.high) : l.high;
      squares_ += l.squares;
      count_ += n;
      if (count_ == kBlock) close();
      samples = samples.subspan(n);
    }
    while (kept_.size() > kRecentBlocks) {
      kept_.pop_front();
      ++base_;
    }
  }
  // The last short block, at the end.
  void finish() {
    if (count_) close();
  }
  std::size_t complete() const { return base_ + kept_.size(); }
  std::size_t base() const { return base_; }
  const block_level& at(std::size_t block) const { return kept_[block - base_]; }
  std::size_t bytes() const { return kept_.size() * sizeof(block_level); }

 private:
  void close() {
    kept_.push_back({low_, high_, static_cast<double>(squares_), count_});  // exact: at most 160 * 2^30
    count_ = 0;
    squares_ = 0;
  }
  std::deque<block_level> kept_;
  std::size_t base_ = 0;
  int16_t low_ = 0, high_ = 0;
  unsigned long long squares_ = 0;
  std::size_t count_ = 0;
};

// Something the calls are found from, waiting to be taken in time order.
struct happening {
  double time;
  int order;  // at equal times: line events, bursts, keys (as find_calls sorts them)
  std::size_t seq;
  std::string name;       // a line event's
  double end_time = 0.0;  // a burst's
  bool dtmf = false;      // a caller ID sent as keys
  bool operator<(const happening& o) const {
    if (time != o.time) return time < o.time;
    if (order != o.order) return order < o.order;
    return seq < o.seq;
  }
};

}  // namespace

struct call_audio::state {
  // A call followed as it goes: its clip, encoded as far as is surely the
  // call's, and its blocks' levels for the detail.
  struct call {
    double from = 0.0;
    std::optional<double> to;  // the clip's end, once the call has ended
    std::size_t first = 0, next = 0;  // the clip's first sample, the next to encode
    bool clip_ok = false;  // false: no clip (its audio was gone, or it cannot fit)
    std::unique_ptr<opus_stream> clip;  // once encoding has begun
    std::size_t first_block = 0, next_block = 0;
    std::size_t end_block = std::numeric_limits<std::size_t>::max();
    std::optional<level_bins> rec, lev;  // empty: no detail (its blocks were gone)
    bool clip_done = false, detail_done = false;
  };
  struct done_clip {
    std::size_t first, last;
    std::vector<uint8_t> ogg;  // a third smaller than its data: URL
  };
  struct done_detail {
    std::size_t first, last;
    level_bins rec, lev;
  };
  // A burst's recorded audio, from what its spectrogram reads before it to
  // what it reads after.
  struct stretch {
    double time;
    std::size_t first, end;  // stream samples wanted
    bool lost = false;       // its start was gone when the burst was reported
    std::vector<int16_t> samples;
  };

  std::vector<int16_t> ring = std::vector<int16_t>(kRecentSamples);
  level_bins rec_bins{kOverviewBins}, lev_bins{kOverviewBins};
  recent_blocks rec_blocks, lev_blocks;
  call_tracker tracker{false};
  std::vector<happening> waiting;  // sorted
  std::size_t seq = 0;
  double latest = 0.0;  // time of the latest happening taken
  std::deque<call> calls;  // ending ones first, the open one last
  std::vector<done_clip> clips;
  std::vector<done_detail> details;
  std::size_t detail_width = 1;
  double audio_left = kMaxCallAudioSeconds;
  std::vector<stretch> bursts;  // the earliest kBursts, by time
  bool finished = false;
  std::size_t total = 0;  // samples in all, once finished

  std::size_t ring_start(std::size_t end) const { return end > kRecentSamples ? end - kRecentSamples : 0; }
  // Stream samples [from, to), which must be in the ring, to f in at most two pieces.
  void keep_burst(const json& r, std::size_t recorded_end);
  void advance(std::size_t recorded_end);
  void take(const happening& h, std::size_t recorded_end);
  void calls_changed(std::size_t recorded_end);
  void follow(call& c, std::size_t clip_to, std::size_t block_to, std::size_t recorded_end);
  void end(std::size_t samples);
  std::size_t detail_bins() const;
  const stretch* covering(long long first, long long end) const;

  template <class F>
  void from_ring(std::size_t from, std::size_t to, F&& f) const {
    while (from < to) {
      const std::size_t at = from % kRecentSamples;
      const std::size_t n = std::min(to - from, kRecentSamples - at);
      f(std::span<const int16_t>(ring.data() + at, n));
      from += n;
    }
  }
};

call_audio::call_audio(std::size_t columns) : s_(std::make_unique<state>()), columns_(columns) {}
call_audio::~call_audio() = default;
call_audio::call_audio(call_audio&&) noexcept = default;
call_audio& call_audio::operator=(call_audio&&) noexcept = default;

void call_audio::recorded(std::span<const int16_t> samples, std::size_t first) {
  if (first != samples_) throw std::invalid_argument("call audio: recorded samples out of order");
  if (s_->finished) throw std::logic_error("call audio: recorded samples after the end");
  auto& s = *s_;
  s.rec_bins.add(samples);
  s.rec_blocks.add(samples);
  // Into the ring, and into the bursts' stretches still filling.
  std::size_t at = first;
  for (std::size_t i = 0; i < samples.size();) {
    const std::size_t pos = at % kRecentSamples;
    const std::size_t n = std::min(samples.size() - i, kRecentSamples - pos);
    std::copy_n(samples.data() + i, n, s.ring.data() + pos);
    i += n;
    at += n;
  }
  const std::size_t end = first + samples.size();
  for (auto& b : s.bursts) {
    if (b.lost) continue;
    const std::size_t have = b.first + b.samples.size();
    if (have >= b.end || end <= have) continue;
    const std::size_t from = std::max(have, first);
    const std::size_t to = std::min(b.end, end);
    b.samples.insert(b.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(from - first),
                     samples.begin() + static_cast<std::ptrdiff_t>(to - first));
  }
  samples_ = end;
  s.advance(samples_);
}

void call_audio::levelled(std::span<const int16_t> samples, std::size_t first) {
  if (first != levelled_end_) throw std::invalid_argument("call audio: levelled samples out of order");
  if (s_->finished) throw std::logic_error("call audio: levelled samples after the end");
  s_->lev_bins.add(samples);
  s_->lev_blocks.add(samples);
  levelled_end_ += samples.size();
  s_->advance(samples_);
}

void call_audio::event(const json& r) {
  if (!r.is_object()) return;
  auto& s = *s_;
  const std::string what = r.value("event", "");
  const double time = r.value("time", 0.0);
  happening h{time, 0, s.seq++, {}, 0.0, false};
  if (what == "line_event") {
    h.name = r.value("name", "");
  } else if (what == "caller_id") {
    h.order = 1;
    h.end_time = r.value("end_time", time);
    h.dtmf = r.value("standard", "") == "dtmf";
    s.keep_burst(r, samples_);
  } else if (what == "dtmf") {
    h.order = 2;
  } else {
    return;
  }
  s.waiting.insert(std::upper_bound(s.waiting.begin(), s.waiting.end(), h), std::move(h));
  s.advance(samples_);
}

void call_audio::state::keep_burst(const json& r, std::size_t recorded_end) {
  auto& s = *this;
  const call_view::burst b{r.value("time", 0.0), r.value("end_time", r.value("time", 0.0)), &r, ""};
  // The stretch the burst's panel shows, before the recording's end is known.
  const auto [from, to] = burst_extent(b, std::numeric_limits<double>::infinity());
  state::stretch st{b.time, 0, 0, false, {}};
  const long long reach_first = std::min(spectrogram_reach_first(from), static_cast<long long>(std::floor(from * kRate)));
  const long long reach_last = std::max(spectrogram_reach_last(from, to), static_cast<long long>(std::ceil(to * kRate)));
  st.first = static_cast<std::size_t>(std::max(0LL, reach_first));
  st.end = static_cast<std::size_t>(std::max(0LL, reach_last));
  const auto at = std::upper_bound(s.bursts.begin(), s.bursts.end(), st.time,
                                   [](double t, const state::stretch& k) { return t < k.time; });
  if (s.bursts.size() >= kBursts && at == s.bursts.end()) return;  // later than every burst a page draws
  std::size_t kept = 0;
  for (const auto& k : s.bursts)
    if (!k.lost) kept += k.end - k.first;
  // Its start gone from the recent audio, longer than a burst's stretch may
  // be, or past what all of them may hold: kept in its place without audio.
  if (st.first < s.ring_start(recorded_end) || st.end - st.first > static_cast<std::size_t>(kBurstSeconds * kRate) ||
      kept + (st.end - st.first) > static_cast<std::size_t>(kBurstBudgetSeconds * kRate)) {
    st.lost = true;
  } else {
    st.samples.reserve(st.end - st.first);
    s.from_ring(st.first, std::min(st.end, recorded_end),
                [&](std::span<const int16_t> p) { st.samples.insert(st.samples.end(), p.begin(), p.end()); });
  }
  s.bursts.insert(at, std::move(st));
  if (s.bursts.size() > kBursts) s.bursts.pop_back();
}

// Takes the happenings no later one can come before, then follows the calls
// as far as the audio is surely theirs.
void call_audio::state::advance(std::size_t recorded_end) {
  if (finished) return;
  const double now = static_cast<double>(recorded_end) / kRate - kReportDelay;
  std::size_t n = 0;
  while (n < waiting.size() && waiting[n].time <= now) take(waiting[n++], recorded_end);
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n));
  tracker.quiet_until(now);
  calls_changed(recorded_end);
  for (auto& c : calls) {
    std::size_t clip_to = 0, block_to = 0;  // an ended call's come from its ends
    if (!c.to && now > 0.0) {
      // The open call: answered, it lasts at least until now (what ends it
      // is still to come); unanswered, until its latest happening (and its
      // clip a second more).
      const bool answered = tracker.open() && tracker.open()->hook_off;
      const double clip_safe = answered ? now : std::min(now, latest + 1.0);
      const double block_safe = answered ? now : std::min(now, latest);
      clip_to = static_cast<std::size_t>(std::floor(clip_safe * kRate));
      block_to = static_cast<std::size_t>(std::ceil(block_safe / kBlockSeconds)) + 1;
    }
    follow(c, clip_to, block_to, recorded_end);
  }
  // Calls done with, in order: their clips take their share of the page's
  // minutes in the order of the calls, as the page gives it.
  while (!calls.empty() && calls.front().clip_done && calls.front().detail_done) calls.pop_front();
}

void call_audio::state::take(const happening& h, std::size_t recorded_end) {
  latest = std::max(latest, h.time);
  if (h.order == 0) tracker.line_event(h.time, h.name);
  else if (h.order == 1) tracker.burst(h.time, h.end_time, h.dtmf, 0);
  else tracker.key(h.time, 0);
  calls_changed(recorded_end);
}

// A call that ended gets its ends; a call that began is followed from its start.
void call_audio::state::calls_changed(std::size_t recorded_end) {
  for (const auto& c : tracker.take_closed()) {
    if (calls.empty() || calls.back().to) throw std::logic_error("call audio: a call ended that was not followed");
    auto& k = calls.back();
    k.to = c.hook_off ? c.to : c.to + 1.0;
    k.end_block = static_cast<std::size_t>(std::ceil(c.to / kBlockSeconds)) + 1;
  }
  if (!tracker.open() || (!calls.empty() && !calls.back().to)) return;
  call k;
  k.from = tracker.open()->from;
  k.first = k.next = static_cast<std::size_t>(std::max(0.0, std::floor(k.from * kRate)));
  k.first_block = k.next_block = static_cast<std::size_t>(std::floor(k.from / kBlockSeconds));
  // A call learnt of so late that its start has left the recent audio gets
  // no clip and no detail (the page then shows neither).
  k.clip_ok = k.first >= ring_start(recorded_end);
  if (k.first_block >= rec_blocks.base() && k.first_block >= lev_blocks.base()) {
    k.rec.emplace(0, detail_width);
    k.lev.emplace(0, detail_width);
  }
  calls.push_back(std::move(k));
}

void call_audio::state::follow(call& c, std::size_t clip_to, std::size_t block_to, std::size_t recorded_end) {
  const std::size_t total_end = finished ? total : std::numeric_limits<std::size_t>::max();
  if (c.to) {
    clip_to = static_cast<std::size_t>(std::ceil(*c.to * kRate));
    block_to = c.end_block;
  }
  if (!c.clip_done) {
    if (c.next < ring_start(recorded_end)) c.clip_ok = false;  // fell behind the recent audio
    const std::size_t to = std::min({clip_to, recorded_end, total_end});
    // Surely longer than what is left of the page's minutes: it will not be heard.
    if (to > c.first && static_cast<double>(to - c.first) > audio_left * kRate + 2.0) c.clip_ok = false;
    const auto encode = [&](std::size_t upto) {
      if (!c.clip) c.clip = std::make_unique<opus_stream>(kCallBitsPerSecond);
      if (upto > c.next) from_ring(c.next, upto, [&](std::span<const int16_t> p) { c.clip->add(p); });
      c.next = std::max(c.next, upto);
    };
    // A call is encoded once it is longer than kHoldSeconds: a shorter one
    // waits in the recent audio until it is known to fit.
    if (c.clip_ok && !c.to && to >= c.first + kHoldSeconds * kRate) encode(to);
    if (!c.clip_ok) c.clip.reset();
    if (c.to && (finished || recorded_end >= clip_to)) {
      const double to_s = finished ? std::min(static_cast<double>(total) / kRate, *c.to) : *c.to;
      const auto [first, last] = clip_samples(c.from, to_s, finished ? total : recorded_end);
      if (to_s > c.from && to_s - c.from <= audio_left && last > first && c.clip_ok) {
        encode(last);
        clips.push_back({first, last, c.clip->finish_bytes()});
        audio_left -= to_s - c.from;
      }
      c.clip.reset();
      c.clip_done = true;
    }
  }
  if (!c.detail_done) {
    const std::size_t complete = std::min(rec_blocks.complete(), lev_blocks.complete());
    std::size_t to = std::min(block_to, complete);
    if (finished) to = std::min(to, (total + kBlock - 1) / kBlock);
    if (c.rec && c.next_block < std::max(rec_blocks.base(), lev_blocks.base())) c.rec.reset(), c.lev.reset();
    for (; c.rec && c.next_block < to; ++c.next_block) {
      const auto& r = rec_blocks.at(c.next_block);
      const auto& l = lev_blocks.at(c.next_block);
      c.rec->add(r.low, r.high, r.squares, r.count);
      c.lev->add(l.low, l.high, l.squares, l.count);
      if (detail_bins() > kDetailBins) {
        for (auto& d : details) d.rec.merge_pairs(), d.lev.merge_pairs();
        for (auto& k : calls)
          if (k.rec) k.rec->merge_pairs(), k.lev->merge_pairs();
        detail_width *= 2;
      }
    }
    const std::size_t last = finished ? std::min(c.end_block, (total + kBlock - 1) / kBlock) : c.end_block;
    if (c.to && (finished || c.next_block >= last)) {
      if (c.rec && last > c.first_block) {
        c.rec->shrink();
        c.lev->shrink();
        details.push_back({c.first_block, last, std::move(*c.rec), std::move(*c.lev)});
      }
      c.rec.reset();
      c.lev.reset();
      c.detail_done = true;
    }
  }
}

std::size_t call_audio::state::detail_bins() const {
  std::size_t n = 0;
  for (const auto& d : details) n += d.rec.size();
  for (const auto& k : calls)
    if (k.rec) n += k.rec->size();
  return n;
}

void call_audio::state::end(std::size_t samples) {
  rec_blocks.finish();
  lev_blocks.finish();
  for (const auto& h : waiting) take(h, samples);
  waiting.clear();
  tracker.finish(static_cast<double>(samples) / kRate);
  calls_changed(samples);
  finished = true;
  total = samples;
  for (auto& c : calls) follow(c, 0, 0, samples);  // every call has ended: its own ends hold
  calls.clear();
}

void call_audio::finish(std::size_t samples) {
  if (s_->finished) return;
  if (samples != samples_) throw std::invalid_argument("call audio: the end is not where the samples end");
  s_->end(samples);
  const auto outline = [&](const level_bins& b) {
    const block_levels bins = b.bins();
    audio_envelope e = gather(bins, 0, bins.blocks(), columns_);
    e.samples = b.units() ? samples : 0;
    return e;
  };
  recorded_env_ = outline(s_->rec_bins);
  levelled_env_ = outline(s_->lev_bins);
}

audio_envelope call_audio::detail(bool levelled, std::size_t first, std::size_t last, std::size_t columns) const {
  for (const auto& d : s_->details) {
    if (d.first != first || d.last != last) continue;
    const block_levels bins = (levelled ? d.lev : d.rec).bins();
    return gather(bins, 0, bins.blocks(), columns);
  }
  return {};
}

audio_envelope call_audio::recorded_detail(std::size_t first, std::size_t last, std::size_t columns) const {
  return detail(false, first, last, columns);
}

audio_envelope call_audio::levelled_detail(std::size_t first, std::size_t last, std::size_t columns) const {
  return detail(true, first, last, columns);
}

// The kept burst stretch holding every sample [first, end) of the recording.
const call_audio::state::stretch* call_audio::state::covering(long long first, long long end) const {
  const auto from = static_cast<std::size_t>(std::max(0LL, first));
  const auto to = std::min(static_cast<std::size_t>(std::max(0LL, end)), total);
  for (const auto& b : bursts)
    if (!b.lost && b.first <= from && b.first + b.samples.size() >= to) return &b;
  return nullptr;
}

spectrogram call_audio::recorded_spectrogram(double from, double to) const {
  const auto* b = s_->covering(spectrogram_reach_first(from), spectrogram_reach_last(from, to));
  if (!b) return {};
  return make_spectrogram(b->samples, from, to, b->first);
}

std::string call_audio::recorded_clip(double from, double to, int bits_per_second) const {
  const auto [first, last] = clip_samples(from, to, samples_);
  if (!(last > first)) return {};
  if (bits_per_second == kCallBitsPerSecond)
    for (const auto& c : s_->clips)
      if (c.first == first && c.last == last) return ogg_data_url(c.ogg);
  const auto* b = s_->covering(static_cast<long long>(first), static_cast<long long>(last));
  if (!b) return {};
  opus_stream clip(bits_per_second);
  clip.add(std::span<const int16_t>(b->samples).subspan(first - b->first, last - first));
  return clip.finish();
}

std::size_t call_audio::kept_bytes() const {
  const auto& s = *s_;
  std::size_t n = s.ring.capacity() * sizeof(int16_t) + s.rec_bins.bytes() + s.lev_bins.bytes() +
                  s.rec_blocks.bytes() + s.lev_blocks.bytes();
  for (const auto& h : s.waiting) n += sizeof h + h.name.capacity();
  for (const auto& c : s.calls) {
    n += sizeof c;
    if (c.clip) n += c.clip->bytes();
    if (c.rec) n += c.rec->bytes() + c.lev->bytes();
  }
  for (const auto& c : s.clips) n += sizeof c + c.ogg.capacity();
  for (const auto& d : s.details) n += sizeof d + d.rec.bytes() + d.lev.bytes();
  for (const auto& b : s.bursts) n += sizeof b + b.samples.capacity() * sizeof(int16_t);
  return n;
}

call_audio whole_call_audio(std::span<const int16_t> recorded, std::span<const int16_t> levelled,
                            const std::vector<json>& records, std::size_t columns) {
  constexpr std::size_t chunk = 1600;
  // A record is due once the audio to its end (a caller ID's last byte) and
  // a few blocks more have gone by.
  std::vector<std::pair<std::size_t, const json*>> due;
  for (const auto& r : records) {
    if (!r.is_object() || r.value("event", "") == "summary") continue;
    const double end = std::max(r.value("time", 0.0), r.value("end_time", 0.0));
    due.emplace_back(static_cast<std::size_t>(std::max(0.0, std::ceil(end * kRate))) + 3 * kBlock, &r);
  }
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  call_audio audio(columns);
  std::size_t next = 0;
  for (std::size_t at = 0; at < recorded.size(); at += chunk) {
    const std::size_t n = std::min(chunk, recorded.size() - at);
    audio.recorded(recorded.subspan(at, n), at);
    if (at < levelled.size()) audio.levelled(levelled.subspan(at, std::min(n, levelled.size() - at)), at);
    for (; next < due.size() && due[next].first <= at + n; ++next) audio.event(*due[next].second);
  }
  for (; next < due.size(); ++next) audio.event(*due[next].second);
  audio.finish(recorded.size());
  return audio;
}

}  // namespace tessic::report
