// analyze --report and demo --report: the report pages written beside the
// analysis. A page is built from the same JSON records that --json prints
// for the file and from the audio the analysis read and levelled.
#pragma once

#include "host/cli/file_analysis.h"
#include "host/files/output_file.h"
#include "host/report/call_audio.h"
#include "host/report/call_view.h"

#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessic::cli {

// Keeps what a page draws of one recording's audio while it is analysed.
class page_capture final : public line::audio_observer {
 public:
  page_capture();
  void recorded(std::span<const int16_t> samples, std::size_t) override {
    recorded_.insert(recorded_.end(), samples.begin(), samples.end());
  }
  void stored(std::span<const int16_t> samples, std::size_t) override {
    stored_.insert(stored_.end(), samples.begin(), samples.end());
  }
  void reported(const line::line_output&) override {}
  void finished(std::size_t) override {
    audio_.recorded(std::move(recorded_));
    audio_.levelled(stored_);
    stored_ = {};
  }
  const report::call_audio& audio() const { return audio_; }

 private:
  report::call_audio audio_;
  std::vector<int16_t> recorded_;
  std::vector<int16_t> stored_;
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

  // Writes input i's page; a failure becomes the result's error.
  void write_page(std::size_t i, analysis_result& r, const page_capture& capture);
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
  std::vector<std::vector<report::json>> records_;  // per input, for the index
  std::vector<bool> written_;
};

// The analysis settings a page's header states.
setting_list analysis_setting_list(const analysis_options& options, const std::string& events_file,
                                   const std::vector<std::string>& event_options, const std::string& out_dir);

// "tessic-vtool 0.1.0"
std::string generator_name();

}  // namespace tessic::cli
