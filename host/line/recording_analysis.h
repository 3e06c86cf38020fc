// The analysis of one recording as it is read: its audio goes to a line
// analysis in chunks, with the recording's line events posted before their
// blocks, and the line's entries come out in timeline order (an FSK caller
// ID at its carrier notice, a caller ID sent as keys in front of its first
// key), each as soon as nothing earlier can still come: a few blocks after
// it ended. The stored audio (levelled, masked) is handed on as it is final.
//
// Memory is the line analysis's bound plus the entries of that short
// window, however long the recording.
#pragma once

#include "host/diagnostics/dtmf_mask.h"
#include "host/events/line_event_list.h"
#include "host/line/audio_observer.h"
#include "host/line/line_analysis.h"
#include "host/line/timeline_entry.h"
#include "host/line/timeline_order.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessic::line {

// Gets what a recording's analysis finds, as it is found.
class recording_listener {
 public:
  virtual ~recording_listener() = default;
  // One final entry, in timeline order.
  virtual void entry(const timeline_entry& e) = 0;
  // Stored samples that are final, in order and without gaps.
  virtual void stored(std::span<const int16_t> samples) = 0;
};

struct recording_settings {
  // plug_in_at_start and partial_last_block are the recording's (the events
  // bring the plug-in; the last short block is analysed).
  line_settings line;
  std::vector<events::line_event> events;  // any order; a plug-in at 0 is added unless present
};

// What is known once the recording has ended.
struct recording_summary {
  std::size_t samples = 0;      // at 8000 Hz
  std::size_t blocks = 0;       // the last one may be short
  std::size_t carriers = 0;     // carrier notices, with or without a message after them
  std::size_t stray_bytes = 0;  // caller-ID bytes before any carrier notice
  std::optional<std::vector<diagnostics::sample_span>> masked;  // with masking: the silenced spans
  std::vector<std::string> warnings;                           // line events past the end
};

class recording_analysis {
 public:

  // The listener and the observer are the caller's (the observer may be
  // null) and must outlive this object. The observer gets the entries as
  // the listener does (final, in timeline order), the line's notices
  // (carrier, burst, masked span) as they come.
  recording_analysis(const recording_settings& settings, recording_listener& listener, audio_observer* observer);

  // Samples at the line's input rate, mono.
  void feed(std::span<const int16_t> samples);
  void feed(std::span<const float> samples);
  // The end of the recording: everything still open is closed and handed on.
  recording_summary finish();

 private:
  void run_blocks();
  void run_one_block();
  void post_due_events();
  void hand_on(bool all);

  recording_listener& listener_;
  audio_observer* observer_;
  line_analysis line_;
  std::vector<events::line_event> events_;  // scheduled
  std::size_t next_event_ = 0;
  std::vector<line_output> out_;
  std::vector<int16_t> recorded_;
  std::vector<int16_t> stored_;
  std::size_t recorded_count_ = 0;
  std::size_t stored_count_ = 0;
  timeline_order order_;               // entries not yet final in timeline order
  std::vector<timeline_entry> final_;  // released, being handed on
  // Stream sample of the first ring the events bring, known from the start:
  // a caller ID before it gets its burst's time to it (negative) at once.
  std::optional<std::size_t> first_ring_;
};

}  // namespace tessic::line
