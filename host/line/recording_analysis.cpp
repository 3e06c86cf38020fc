#include "host/line/recording_analysis.h"

#include <algorithm>
#include <cstdio>

namespace tessic::line {
namespace {

line_settings for_recording(line_settings s) {
  s.plug_in_at_start = false;  // the scheduled events bring it
  s.partial_last_block = true;
  return s;
}

// An FSK caller ID whose burst was measured before any ring.
bool before_ring(const timeline_entry& e) {
  return e.what == timeline_entry::kind::caller_id && !e.dtmf_cid && e.burst && !e.burst->after_ring_ms;
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", s);
  return buf;
}

}  // namespace

recording_analysis::recording_analysis(const recording_settings& settings, recording_listener& listener,
                                       audio_observer* observer)
    : listener_(listener), observer_(observer), line_(for_recording(settings.line)),
      events_(events::schedule(settings.events)) {
  line_.record_to(&recorded_);
  for (const auto& e : events_)
    if (e.code == TESSIC_EVENT_RINGING) {
      first_ring_ = events::block_of(e.seconds) * TESSIC_BLOCK_SAMPLES;
      break;
    }
}

void recording_analysis::feed(std::span<const int16_t> samples) {
  line_.take(samples.data(), samples.size(), 1);
  run_blocks();
}

void recording_analysis::feed(std::span<const float> samples) {
  line_.take(samples.data(), samples.size(), 1);
  run_blocks();
}

void recording_analysis::post_due_events() {
  const std::size_t block = line_.counts().blocks;
  for (; next_event_ < events_.size() && events::block_of(events_[next_event_].seconds) <= block; ++next_event_)
    line_.line_event(events_[next_event_].code);
}

void recording_analysis::run_one_block() {
  int16_t* const block = line_.begin_block(out_);
  line_.tool()->handle_record_wave(block, static_cast<uint32_t>(TESSIC_BLOCK_SAMPLES * sizeof(int16_t)));
  line_.end_block(out_, &stored_);
}

// Events are posted only when the block they come before is there: those
// due after the last block are the end's.
void recording_analysis::run_blocks() {
  while (line_.block_ready(SIZE_MAX)) {
    post_due_events();
    const std::size_t limit =
        next_event_ < events_.size() ? events::block_of(events_[next_event_].seconds) : SIZE_MAX;
    while (line_.block_ready(limit)) run_one_block();
  }
  line_.settle(SIZE_MAX);
  hand_on(false);
}

// Hands on the audio and the entries final so far. The line's entries come
// as they complete; the order holds them until no earlier one can come (the
// line's settled block) and gives them in timeline order.
void recording_analysis::hand_on(bool all) {
  if (observer_ && !recorded_.empty()) observer_->recorded(recorded_, recorded_count_);
  recorded_count_ += recorded_.size();
  recorded_.clear();
  if (!stored_.empty()) {
    if (observer_) observer_->stored(stored_, stored_count_);
    listener_.stored(stored_);
  }
  stored_count_ += stored_.size();
  stored_.clear();
  for (auto& o : out_) {
    if (o.what != line_output::kind::entry) {
      if (observer_) observer_->reported(o);
      continue;
    }
    // Measured before the first ring came: the ring is the schedule's.
    if (first_ring_ && before_ring(o.entry))
      o.entry.burst->after_ring_ms =
          (static_cast<double>(o.entry.burst->start_sample) - static_cast<double>(*first_ring_)) / 8.0;
    order_.add(std::move(o.entry));
  }
  out_.clear();
  order_.release(all ? SIZE_MAX : line_.settled_block(), final_);
  for (auto& e : final_) {
    listener_.entry(e);
    if (observer_) observer_->reported({.what = line_output::kind::entry, .entry = std::move(e)});
  }
  final_.clear();
}

recording_summary recording_analysis::finish() {
  line_.end_input();
  run_blocks();
  recording_summary s;
  // The samples short of a block: the events due before it, then it.
  if (line_.queued() > 0) post_due_events();
  line_.last_block(out_, &stored_);
  s.blocks = line_.counts().blocks;
  s.samples = recorded_count_ + recorded_.size();
  const double end = static_cast<double>(s.samples) / 8000.0;
  for (; next_event_ < events_.size(); ++next_event_) {
    const auto& e = events_[next_event_];
    s.warnings.push_back("event " + std::string(events::event_name(e.code)) + " at " + seconds_text(e.seconds) +
                         " s is past the end (" + seconds_text(end) + " s); applied after the last block");
    line_.line_event(e.code);
  }
  line_.finish(out_, &stored_);
  hand_on(true);
  if (observer_) observer_->finished(s.samples);
  s.carriers = line_.assembler().carriers();
  s.stray_bytes = line_.assembler().stray_bytes();
  if (const auto* spans = line_.masked()) s.masked = *spans;
  return s;
}

}  // namespace tessic::line
