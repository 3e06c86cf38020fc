#include "host/cli/file_analysis.h"

#include "host/audio/audio_reader.h"
#include "host/files/streamed_wav.h"
#include "host/line/recording_analysis.h"
#include "signals/dtmf_generator.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

namespace tessic::cli {
namespace {

// Samples handed to the analysis at once.
constexpr std::size_t kChunk = 4096;

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", s);
  return buf;
}

// Between the recording's analysis and the caller: the result's tally and
// entries, the levelled copy, the caller's listener.
class result_keeper final : public line::recording_listener {
 public:
  result_keeper(analysis_result& r, const analysis_options& options, analysis_listener* listener)
      : r_(r), options_(options), listener_(listener) {}

  void open_copy() {
    if (options_.output_path.empty()) return;
    try {
      // The copy keeps the rules until it takes its name: without rules of
      // the caller's, a name that exists may be replaced.
      replace_.overwrite = true;
      copy_ = std::make_unique<files::streamed_wav>(options_.output_path,
                                                    options_.output_rules ? *options_.output_rules : replace_);
    } catch (const files::file_error& e) {
      copy_error(e.what());
    }
  }

  void entry(const timeline_entry& e) override {
    r_.tally.add(e);
    if (listener_) listener_->entry(r_, e);
    if (options_.keep_entries) r_.entries.push_back(e);
  }

  void stored(std::span<const int16_t> samples) override {
    if (!copy_) return;
    try {
      copy_->write(samples);
    } catch (const files::file_error& e) {
      copy_error(e.what());
    }
  }

  void close_copy() {
    if (!copy_) return;
    try {
      copy_->commit();
      r_.output_path = options_.output_path;
    } catch (const files::file_error& e) {
      copy_error(e.what());
    }
  }

 private:
  // The analysis goes on without the copy; the temporary file is removed,
  // so nothing is left under the copy's name.
  void copy_error(const std::string& why) {
    copy_.reset();
    if (!r_.error) r_.error = "levelled copy " + options_.output_path + ": " + why;
  }

  analysis_result& r_;
  const analysis_options& options_;
  analysis_listener* listener_;
  files::output_rules replace_;
  std::unique_ptr<files::streamed_wav> copy_;
};

}  // namespace

void timeline_tally::add(const timeline_entry& e) {
  switch (e.what) {
    case timeline_entry::kind::caller_id:
      ++caller_ids;
      if (e.dtmf_cid ? e.dtmf_cid->message.status == callerid::dtmf_cid_status::ok
                     : e.message.status == callerid::parse_status::ok)
        ++caller_ids_ok;
      break;
    case timeline_entry::kind::dtmf: keys.push_back(synth::dtmf_key_char(static_cast<int>(e.code))); break;
    case timeline_entry::kind::line_event: break;
  }
}

analysis_result analyse_file(const std::string& path, const analysis_options& options, analysis_listener* listener) {
  analysis_result r;
  r.path = path;
  r.events_error = options.events_error;
  try {
    audio::audio_reader reader(path, options.raw);
    r.source = reader.source();
    if (reader.frames_known()) r.stated_seconds = static_cast<double>(r.source.frames) / r.source.sample_rate;
    if (listener) listener->begun(r);

    result_keeper keeper(r, options, listener);
    keeper.open_copy();
    line::recording_settings settings;
    settings.line.input_rate = static_cast<unsigned>(r.source.sample_rate);
    settings.line.agc_off = options.agc_off;
    settings.line.mask_dtmf = options.mask_dtmf;
    settings.line.empty_carriers = true;
    settings.events = options.events;
    line::recording_analysis analysis(settings, keeper, options.observer);
    // At the line's rate the 16-bit samples go as they are; at any other,
    // the unrounded ones go to the line's resampler, as the whole-file read
    // resampled them.
    const bool only_lines = options.output_path.empty() && !options.observer;
    const auto stopped = [&] { return only_lines && options.stop && options.stop->load(); };
    if (r.source.sample_rate == audio::kLineRate) {
      std::vector<int16_t> chunk(kChunk);
      while (const std::size_t got = stopped() ? 0 : reader.read(std::span<int16_t>(chunk)))
        analysis.feed(std::span<const int16_t>(chunk).first(got));
    } else {
      std::vector<float> chunk(kChunk);
      while (const std::size_t got = stopped() ? 0 : reader.read(std::span<float>(chunk)))
        analysis.feed(std::span<const float>(chunk).first(got));
    }
    line::recording_summary s = analysis.finish();
    keeper.close_copy();
    r.source = reader.source();  // a pipe's frames are known at its end
    r.truncated = reader.truncated();
    r.non_finite_samples = reader.non_finite_samples();
    if (r.truncated)
      r.warnings.push_back("the audio data ends before its header says (the file is cut short); analysed the " +
                           seconds_text(static_cast<double>(s.samples) / 8000.0) + " s that are there");
    r.warnings.insert(r.warnings.end(), reader.warnings().begin(), reader.warnings().end());
    if (r.non_finite_samples)
      r.warnings.push_back(std::to_string(r.non_finite_samples) +
                           " sample(s) not a number or infinite, taken as silence");
    r.samples = s.samples;
    r.blocks = s.blocks;
    r.carriers = s.carriers;
    r.stray_bytes = s.stray_bytes;
    r.masked = std::move(s.masked);
    r.warnings.insert(r.warnings.end(), s.warnings.begin(), s.warnings.end());
  } catch (const audio::audio_error& e) {
    r.error = e.what();
  } catch (const std::exception& e) {
    r.error = std::string("analysis failed: ") + e.what();
  }
  return r;
}

}  // namespace tessic::cli
