// Analysis of one recording: read it, feed it to a fresh tool in record
// blocks with its line events, and gather what the tool reported.
#pragma once

#include "host/audio/audio_file.h"
#include "host/audio/raw_audio.h"
#include "host/diagnostics/dtmf_mask.h"
#include "host/events/line_event_list.h"
#include "host/files/output_file.h"
#include "host/line/audio_observer.h"
#include "host/line/timeline_entry.h"
#include "tessic_vtool.h"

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
};

struct analysis_result {
  std::string path;
  std::optional<std::string> error;  // why the file could not be analysed
  audio::source_info source;
  std::size_t samples = 0;  // at 8000 Hz
  std::size_t blocks = 0;   // the last one may be shorter than 160 samples
  std::vector<timeline_entry> entries;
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
};

// Never throws for a bad file: the result then carries the error.
analysis_result analyse_file(const std::string& path, const analysis_options& options);

// Runs an already-read 8 kHz stream through a tool; samples are levelled in
// place. Fills everything in result but path, source and error.
void analyse_samples(std::vector<int16_t>& samples, const analysis_options& options, analysis_result& result);

}  // namespace tessic::cli
