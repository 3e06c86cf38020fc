/*
 * Turns each analysed recording into an HTML page and, when the report is a folder, an index of
 * those pages. A capture gathers one input's audio and JSON records while the analysis runs, and
 * the writer then draws the page from them together with the result's summary. Planning comes
 * first: it fixes every page name and checks every target, so a refused name ends the run before
 * any recording is analysed. Pages may then be written from several threads, each for its own
 * input, and the index comes last, from the rows the pages left behind. Failures while keeping or
 * drawing end up as text in the result or in the returned string, not as exceptions.
 */
#include "host/cli/call_report.h"

#include "host/cli/report_format.h"
#include "host/line/event_json.h"
#include "host/report/call_page.h"
#include "host/report/report_index.h"
#include "host/report/timeline_svg.h"

#include <filesystem>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#ifndef TESSIC_VERSION
#define TESSIC_VERSION "unknown"
#endif

namespace tessic::cli {
namespace {

namespace fs = std::filesystem;

// Refuses what the rules refuse, and a folder.
bool check_target(const std::string& path, const files::output_rules& rules, std::string& error) {
  std::error_code ec;
  // The link itself is looked at, not what it points to. A path that does not exist is simply not
  // a folder here and goes on to the rules.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    error = path + ": is a folder";
    return false;
  }
  const std::string why = files::refusal(path, rules);
  if (why.empty()) return true;
  error = path + ": " + why;
  return false;
}

// The page's records: each kept line parsed, its text released as it goes,
// and the summary of the result.
std::vector<report::json> parsed_records(std::vector<std::string>& lines, const analysis_result& r) {
  std::vector<report::json> out;
  out.reserve(lines.size() + 1);
  for (auto& line : lines) {
    out.push_back(report::json::parse(line));
    // Swapping with an empty string gives the memory back at once, so the text and its larger
    // parsed form are not both held for the whole recording.
    std::string().swap(line);
  }
  std::vector<std::string>().swap(lines);
  // The summary has to stay last: write_page replaces records.back() when the page fails.
  out.push_back(report::json::parse(summary_json_line(r, r.tally)));
  return out;
}

}  // namespace

page_capture::page_capture(std::string path)
    : path_(std::move(path)), audio_(report::timeline_geometry::kColumns) {}

template <class F>
void page_capture::keep(F&& f) {
  // The first failure is final: later audio calls do nothing, so the error keeps its original
  // cause.
  if (!error_.empty()) return;
  try {
    f();
  } catch (const std::exception& e) {
    error_ = std::string("keeping the audio: ") + e.what();
  }
}

void page_capture::recorded(std::span<const int16_t> samples, std::size_t first) {
  keep([&] { audio_.recorded(samples, first); });
}

void page_capture::stored(std::span<const int16_t> samples, std::size_t first) {
  keep([&] { audio_.levelled(samples, first); });
}

void page_capture::reported(const line::line_output& output) {
  if (output.what != line::line_output::kind::entry) return;
  // The record is kept even once the audio is not: the index still shows the input.
  try {
    report::json event = line::entry_json(output.entry);
    // The audio takes its look at the event before the next line moves it away; the two cannot
    // change places.
    keep([&] { audio_.event(event); });
    records_.push_back(event_json_line(path_, std::move(event)));
  } catch (const std::exception& e) {
    if (error_.empty()) error_ = std::string("keeping the records: ") + e.what();
  }
}

void page_capture::finished(std::size_t samples) {
  keep([&] { audio_.finish(samples); });
}

std::string generator_name() { return std::string("tessic-vtool ") + TESSIC_VERSION; }

std::optional<report_writer> report_writer::plan(const std::string& path, const std::vector<std::string>& inputs,
                                                 const files::output_rules& rules, setting_list settings,
                                                 std::string& error) {
  report_writer w;
  w.rules_ = &rules;
  w.settings_ = std::move(settings);
  // One slot per input from the start, so that pages finished in any order land in input order.
  w.rows_.resize(inputs.size());
  std::error_code ec;
  const bool folder = inputs.size() > 1 || (!path.empty() && path.back() == '/') || fs::is_directory(path, ec);
  if (!folder) {
    if (!check_target(path, rules, error)) return std::nullopt;
    // The page's folder is made as --out-dir's is.
    if (const fs::path parent = fs::path(path).parent_path(); !parent.empty()) {
      fs::create_directories(parent, ec);
      if (ec) {
        error = path + ": cannot create the report's folder: " + ec.message();
        return std::nullopt;
      }
    }
    w.pages_.push_back(path);
    return w;
  }
  w.folder_ = path;
  fs::create_directories(path, ec);
  if (ec) {
    error = path + ": cannot create the report folder: " + ec.message();
    return std::nullopt;
  }
  // One page per input, named after its stem; repeated stems get -2, -3...;
  // the index keeps its name.
  // Each stem's search goes on from its last number, so that many inputs of
  // one stem cost one step each.
  std::unordered_set<std::string> taken{"index"};
  std::unordered_map<std::string, unsigned long> next;
  for (const auto& f : inputs) {
    std::string stem = f == "-" ? "stdin" : fs::path(f).stem().string();
    if (stem.empty() || stem[0] == '.') stem = "audio" + stem;
    // A reference into the map, so the increments below are remembered for the stem's next input.
    // Inputs x/a.wav, y/a.wav and a-2.wav give a, a-2 and a-2-2: the third has a stem of its own,
    // starts at 1, finds a-2 taken and moves on to 2. An input index.wav becomes index-2.
    unsigned long& n = next.try_emplace(stem, 1).first->second;
    std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
    while (taken.count(name)) name = stem + "-" + std::to_string(++n);
    ++n;
    taken.insert(name);
    w.pages_.push_back((fs::path(path) / (name + ".html")).string());
  }
  for (const auto& p : w.pages_)
    if (!check_target(p, rules, error)) return std::nullopt;
  if (!check_target((fs::path(path) / "index.html").string(), rules, error)) return std::nullopt;
  return w;
}

std::vector<std::string> report_writer::paths() const {
  std::vector<std::string> all = pages_;
  if (!folder_.empty()) all.push_back((fs::path(folder_) / "index.html").string());
  return all;
}

void report_writer::write_page(std::size_t i, analysis_result& r, page_capture& capture) {
  std::vector<std::string> lines = capture.take_records();
  auto records = parsed_records(lines, r);
  report::page_settings ps{settings_, generator_name(), folder_.empty() ? "" : "index.html"};
  std::string err;
  try {
    // Drawing can fail too (an image or a clip the libraries cannot encode): that page's error, like a failed write.
    if (!capture.error().empty()) throw std::runtime_error(capture.error());
    // Written to its temporary as it is drawn, named when complete.
    files::atomic_output page(pages_[i], *rules_);
    report::write_call_page(records, capture.audio(), ps,
                            [&](std::string_view piece) { page.write(piece.data(), piece.size()); });
    page.commit();
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (!err.empty()) {
    const std::string what = "report " + pages_[i] + ": " + err;
    // An analysis error already there is kept in front, joined with "; ". The summary record was
    // made before this error existed, so it is made again for the index row.
    r.error = r.error ? *r.error + "; " + what : what;
    records.back() = report::json::parse(summary_json_line(r, r.tally));
  }
  if (folder_.empty()) return;  // no index
  report::index_row row =
      report::index_row_of({std::move(records), err.empty() ? fs::path(pages_[i]).filename().string() : ""});
  std::lock_guard<std::mutex> lock(*mutex_);
  rows_[i] = std::move(row);
}

std::string report_writer::write_index() {
  if (folder_.empty()) return {};
  std::vector<report::index_row> rows;
  for (const auto& row : rows_)
    if (row) rows.push_back(*row);
  const std::string path = (fs::path(folder_) / "index.html").string();
  try {
    files::write_file(path, report::index_page(rows, generator_name()), *rules_);
  } catch (const std::exception& e) {
    return "report " + path + ": " + e.what();
  }
  return {};
}

setting_list analysis_setting_list(const analysis_options& options, const std::string& events_file,
                                   const std::vector<std::string>& event_options, const std::string& out_dir) {
  setting_list s;
  std::string events;
  if (!events_file.empty()) events = "from " + events_file;
  for (const auto& e : event_options) events += (events.empty() ? "--event " : ", --event ") + e;
  // The count covers the file's events and the options' together: a file e.txt with two events
  // plus one option reads "from e.txt, --event 12.5:hook-off; 3 event(s), ...".
  events += (events.empty() ? "" : "; ") + std::to_string(options.events.size()) +
            " event(s), plug-in at 0 s added unless one is given";
  s.emplace_back("line events", events);
  s.emplace_back("AGC", options.agc_off ? "asked off (--no-agc): the tool leaves the audio as it is" : "on");
  s.emplace_back("levelled copy", out_dir.empty() ? "not written" : "in " + out_dir);
  s.emplace_back("DTMF masking", options.mask_dtmf ? "on (--mask-dtmf): each key's span silenced in the levelled audio"
                                                   : "off");
  s.emplace_back("program", generator_name() + " with libtessic_vtool, 20 ms blocks of 160 samples at 8000 Hz");
  return s;
}

}  // namespace tessic::cli
