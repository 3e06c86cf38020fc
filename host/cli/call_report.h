// analyze --report and demo --report: the report pages written beside the
// analysis. A page is built from the same JSON records that --json prints
// for the file and from the audio the analysis read and levelled.
#pragma once

#include "host/cli/file_analysis.h"
#include "host/files/output_file.h"
#include "host/line/audio_observer.h"
#include "host/report/call_audio.h"
#include "host/report/call_view.h"
#include "host/report/report_index.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessic::cli {

// Keeps what a page draws of one recording while it is analysed: its audio
// in bounded memory (report/call_audio.h), and each timeline entry once, as
// the JSON line `analyze --json` prints for it (the record the page is drawn
// from; a few hundred bytes of text where the entry or its parsed record take
// several times that). A failure to keep the audio (a clip the encoder
// refuses, memory) stops the keeping and becomes the page's error, never the
// analysis's.
class page_capture final : public line::audio_observer {
 public:
  // path: the input's name as its records give it (the result's path).
  explicit page_capture(std::string path);
  void recorded(std::span<const int16_t> samples, std::size_t first) override;
  void stored(std::span<const int16_t> samples, std::size_t first) override;
  void reported(const line::line_output& output) override;
  void finished(std::size_t samples) override;
  const report::call_audio& audio() const { return audio_; }
  // Why the audio or the records could not be kept; empty when they were.
  const std::string& error() const { return error_; }
  // The entries' JSON lines in timeline order, handed over (the capture
  // keeps none after).
  std::vector<std::string> take_records() { return std::move(records_); }

 private:
  template <class F>
  void keep(F&& f);
  std::string path_;
  report::call_audio audio_;
  std::vector<std::string> records_;
  std::string error_;
};

using setting_list = std::vector<std::pair<std::string, std::string>>;

class report_writer {
 public:
  // PATH for one input is the page; for several inputs, or when PATH is a
  // folder or ends with '/', a folder (created if need be) with one page per
  // input and index.html. Fails (with the reason in error) when the rules
  // refuse a page or the index (it exists and they do not allow replacing
  // it, or it is an input). The rules must outlive the writer.
  static std::optional<report_writer> plan(const std::string& path, const std::vector<std::string>& inputs,
                                           const files::output_rules& rules, setting_list settings,
                                           std::string& error);

  // Writes input i's page from the capture's records and the result's
  // summary (its tally; the result need not keep its entries); a failure
  // becomes the result's error. Takes the capture's records; a folder's
  // index keeps only the input's row.
  void write_page(std::size_t i, analysis_result& r, page_capture& capture);
  // The folder's index (after every page); empty, or why it failed. Nothing
  // to do for a single page.
  std::string write_index();

  const std::string& page_path(std::size_t i) const { return pages_[i]; }
  // Every file the report writes: the pages, then the index if any.
  std::vector<std::string> paths() const;

 private:
  std::string folder_;  // empty: a single page
  std::vector<std::string> pages_;
  const files::output_rules* rules_ = nullptr;
  setting_list settings_;
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::vector<std::optional<report::index_row>> rows_;  // per input, for the index
};

// The analysis settings a page's header states.
setting_list analysis_setting_list(const analysis_options& options, const std::string& events_file,
                                   const std::vector<std::string>& event_options, const std::string& out_dir);

// "tessic-vtool 0.1.0"
std::string generator_name();

}  // namespace tessic::cli
