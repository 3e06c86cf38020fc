#include "host/cli/file_analysis.h"

#include "host/cli/analysis_sink.h"
#include "host/cli/observer_replay.h"
#include "host/line/burst_measurement.h"
#include "host/line/dtmf_caller_id.h"
#include "host/cli/dtmf_masking.h"
#include "tessic_vtool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

namespace tessic::cli {
namespace {

struct tool_releaser {
  void operator()(IVaxoTool* t) const { t->release(); }
};

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", s);
  return buf;
}

// Turns the tool's report sequence into the timeline: line events and keys as
// they came, each caller-ID message at its carrier notice.
void build_timeline(const std::vector<tool_report>& reports, analysis_result& r) {
  callerid::cid_message_assembler assembler;
  std::vector<std::size_t> message_slots;  // entry index of each carrier notice
  for (const auto& rep : reports) {
    switch (rep.what) {
      case tool_report::kind::line_event:
        r.entries.push_back({.what = timeline_entry::kind::line_event, .block = rep.block, .code = rep.value});
        break;
      case tool_report::kind::dtmf:
        r.entries.push_back({.what = timeline_entry::kind::dtmf, .block = rep.block, .code = rep.value});
        break;
      case tool_report::kind::cid_carrier:
        assembler.carrier(rep.block);
        message_slots.push_back(r.entries.size());
        r.entries.push_back({.what = timeline_entry::kind::caller_id, .block = rep.block});
        break;
      case tool_report::kind::cid_byte:
        assembler.byte(static_cast<uint8_t>(rep.value), rep.block);
        break;
    }
  }
  r.stray_bytes = assembler.stray_bytes();
  auto groups = assembler.finish();
  r.carriers = groups.size();
  for (std::size_t i = 0; i < groups.size() && i < message_slots.size(); ++i) {
    auto& e = r.entries[message_slots[i]];
    e.message = callerid::parse_cid_message(groups[i].bytes);
    e.group = std::move(groups[i]);
  }
}

}  // namespace

void analyse_samples(std::vector<int16_t>& samples, const analysis_options& options, analysis_result& r) {
  r.samples = samples.size();
  r.blocks = (samples.size() + TESSIC_BLOCK_SAMPLES - 1) / TESSIC_BLOCK_SAMPLES;
  const auto events = events::schedule(options.events);
  std::vector<int16_t> raw = samples;  // the tool levels samples in place

  analysis_sink sink(options.agc_off);
  std::unique_ptr<IVaxoTool, tool_releaser> tool(create_tessic_vtool(&sink, 0));
  std::size_t next = 0;
  const auto apply_due = [&](std::size_t block) {
    while (next < events.size() && events::block_of(events[next].seconds) <= block) {
      sink.set_block(block);
      sink.note_line_event(events[next].code);
      tool->handle_line_event(events[next].code);
      ++next;
    }
  };
  for (std::size_t b = 0; b < r.blocks; ++b) {
    apply_due(b);
    const std::size_t from = b * TESSIC_BLOCK_SAMPLES;
    const std::size_t n = std::min<std::size_t>(TESSIC_BLOCK_SAMPLES, samples.size() - from);
    sink.set_block(b);
    tool->handle_record_wave(samples.data() + from, static_cast<uint32_t>(n * sizeof(int16_t)));
  }
  for (; next < events.size(); ++next) {
    r.warnings.push_back("event " + std::string(events::event_name(events[next].code)) + " at " +
                         seconds_text(events[next].seconds) + " s is past the end (" + seconds_text(r.seconds()) +
                         " s); applied after the last block");
    sink.set_block(r.blocks);
    sink.note_line_event(events[next].code);
    tool->handle_line_event(events[next].code);
  }
  tool.reset();
  build_timeline(sink.reports(), r);
  line::measure_bursts(raw, r.entries);
  line::find_dtmf_caller_ids(raw, r.entries);
  if (options.mask_dtmf) r.masked = mask_dtmf_keys(raw, samples, r);
  if (options.observer) replay_to_observer(*options.observer, raw, samples, r);  // whole-file driver
}

analysis_result analyse_file(const std::string& path, const analysis_options& options) {
  analysis_result r;
  r.path = path;
  r.events_error = options.events_error;
  try {
    audio::line_audio a = audio::read_input_audio(path, options.raw);
    r.source = a.source;
    r.truncated = a.truncated;
    r.non_finite_samples = a.non_finite_samples;
    if (a.truncated)
      r.warnings.push_back("the audio data ends before its header says (the file is cut short); analysed the " +
                           seconds_text(static_cast<double>(a.samples.size()) / 8000.0) + " s that are there");
    r.warnings.insert(r.warnings.end(), a.warnings.begin(), a.warnings.end());
    if (a.non_finite_samples)
      r.warnings.push_back(std::to_string(a.non_finite_samples) +
                           " sample(s) not a number or infinite, taken as silence");
    analyse_samples(a.samples, options, r);
    if (!options.output_path.empty()) {
      try {
        if (options.output_rules)
          audio::write_line_wav(options.output_path, a.samples, *options.output_rules);
        else
          audio::write_line_wav(options.output_path, a.samples);
        r.output_path = options.output_path;
      } catch (const audio::audio_error& e) {
        // Written atomically: a failed copy leaves nothing under its name.
        r.error = "levelled copy " + options.output_path + ": " + e.what();
      }
    }
  } catch (const audio::audio_error& e) {
    r.error = e.what();
  } catch (const std::exception& e) {
    r.error = std::string("analysis failed: ") + e.what();
  }
  return r;
}

}  // namespace tessic::cli
