// Analysis of one recording as it is read: its audio goes in chunks to the
// line analysis (host/line/recording_analysis.h) with its line events, the
// timeline's entries go to a listener as they are final, the levelled copy
// is written as it comes, and the result holds the summary.
#pragma once

#include "host/audio/audio_file.h"
#include "host/audio/raw_audio.h"
#include "host/diagnostics/dtmf_mask.h"
#include "host/events/line_event_list.h"
#include "host/files/output_file.h"
#include "host/line/audio_observer.h"
#include "host/line/timeline_entry.h"
#include "tessic_vtool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessic::cli {

using line::block_seconds;
using line::dtmf_cid_entry;
using line::timeline_entry;

struct analysis_options {
  std::vector<events::line_event> events;  // in any order; plug-in at 0 is added unless present
  bool agc_off = false;
  std::string output_path;  // levelled copy; empty: none
  // For the levelled copy: whether it may replace a file, and the inputs it
  // must never be. Required with output_path.
  const files::output_rules* output_rules = nullptr;
  std::optional<audio::raw_format> raw;  // every input headerless in this format
  // Why an events file the user gave could not be applied; a result analysed
  // without its events is not ok.
  std::optional<std::string> events_error;
  // Follows the recording's audio and what was reported (the report pages);
  // not owned; may be null.
  line::audio_observer* observer = nullptr;
  bool mask_dtmf = false;  // silence every key's span in the levelled audio
  bool keep_entries = false;  // the result keeps every entry (for a report page)
  // Once set, an analysis whose only output is the listener's (no levelled
  // copy, no observer) stops reading: nobody takes its lines any more.
  const std::atomic<bool>* stop = nullptr;
};

// What the summary counts of the entries.
struct timeline_tally {
  std::size_t caller_ids = 0;
  std::size_t caller_ids_ok = 0;
  std::string keys;  // every key in order, caller IDs' keys too

  void add(const timeline_entry& e);
};

struct analysis_result {
  std::string path;
  std::optional<std::string> error;  // why the file could not be analysed
  audio::source_info source;
  std::size_t samples = 0;  // at 8000 Hz
  std::size_t blocks = 0;   // the last one may be shorter than 160 samples
  std::vector<timeline_entry> entries;  // with keep_entries
  timeline_tally tally;                 // of every entry, kept or not
  std::size_t carriers = 0;     // carrier notices, with or without a message after them
  std::size_t stray_bytes = 0;  // caller-ID bytes before any carrier notice
  std::vector<std::string> warnings;
  std::string output_path;  // written levelled copy, if any
  std::optional<std::vector<diagnostics::sample_span>> masked;  // with mask_dtmf: the silenced spans
  bool truncated = false;               // the file's data ended before its header said
  std::size_t non_finite_samples = 0;   // NaN or infinite samples taken as 0
  std::optional<std::string> events_error;  // from analysis_options

  bool ok() const { return !error && !events_error; }

  double seconds() const { return static_cast<double>(samples) / 8000.0; }
  // The input's length as it states it (frames at its rate), where that is
  // its own count: known before the analysis, unlike samples.
  std::optional<double> stated_seconds;
};

// Gets a recording's analysis as it goes.
class analysis_listener {
 public:
  virtual ~analysis_listener() = default;
  // The input is open: the result holds its path and source.
  virtual void begun(const analysis_result& r) = 0;
  // An entry, final, in timeline order.
  virtual void entry(const analysis_result& r, const timeline_entry& e) = 0;
};

// Never throws for a bad file: the result then carries the error. The
// listener may be null.
analysis_result analyse_file(const std::string& path, const analysis_options& options,
                             analysis_listener* listener = nullptr);

}  // namespace tessic::cli
