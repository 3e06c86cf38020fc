#include "host/cli/analyze_command.h"

#include "host/cli/call_report.h"
#include "host/cli/file_analysis.h"
#include "host/cli/interrupt_cleanup.h"
#include "host/cli/report_format.h"
#include "host/events/line_event_list.h"
#include "host/files/output_file.h"
#include "host/files/regular_file.h"
#include "host/cli/option_checks.h"
#include "host/cli/standard_output.h"
#include "host/cli/terminal_name.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace tessic::cli {
namespace {

namespace fs = std::filesystem;

// Reads and parses the events file; on a bad line, says where. At most
// kEventsFileLimit bytes, from a regular file by name or from standard input
// given as -.
bool load_events_file(const std::string& path, std::vector<events::line_event>& out, std::string& error) {
  std::string text;
  try {
    text = path == "-" ? files::read_limited(STDIN_FILENO, events::kEventsFileLimit)
                       : files::read_regular_file(path, events::kEventsFileLimit);
  } catch (const files::file_error& e) {
    error = (path == "-" ? std::string("standard input") : path) + ": cannot read the events file: " + e.what();
    return false;
  }
  const auto parsed = events::parse_line_events(text);
  if (parsed.error) {
    error = path + ":" + std::to_string(parsed.error->line) + ": " + parsed.error->message;
    return false;
  }
  // Appended, so events already gathered from --event options stay in front. On either failure
  // above, out is left as it was.
  out.insert(out.end(), parsed.events.begin(), parsed.events.end());
  return true;
}

// Without --events, an input's own events file (events_beside) joins the
// --event options for that input alone; a bad one is that input's error
// (false).
bool add_events_beside(const std::string& input, analysis_options& options) {
  const std::string path = events_beside(input);
  if (path.empty()) return true;
  std::string error;
  if (load_events_file(path, options.events, error)) return true;
  std::fprintf(stderr, "tessic-vtool: %s (analysing without its events)\n", terminal_name(error).c_str());
  options.events_error = error;
  return false;
}

// The inputs' own events files that will be read (none with --events),
// which no output may replace.
std::vector<std::string> events_files_beside(const analyze_settings& s) {
  if (!s.events_file.empty()) return {};
  std::vector<std::string> found;
  for (const auto& f : s.files)
    if (std::string e = events_beside(f); !e.empty()) found.push_back(std::move(e));
  return found;
}

// One output name per input in the output folder, all chosen before any
// analysis starts: the input's stem with ".wav", or "-2", "-3"... after the
// stem, in input order, so that no two outputs share a name and none takes
// the name of a file already there (unless --overwrite allows it) or of an
// input (never).
std::vector<std::string> output_paths(const std::vector<std::string>& files, const std::string& dir,
                                      const files::output_rules& rules) {
  std::vector<std::string> out;
  out.reserve(files.size());
  files::name_picker names(dir, rules);
  for (const auto& f : files) {
    std::string stem = f == "-" ? "stdin" : fs::path(f).stem().string();
    if (stem.empty() || stem == "." || stem == "..") stem = "audio";
    out.push_back(names.pick(stem, ".wav"));
  }
  return out;
}

// What names one file among the outputs of a run: its folder (by device and
// inode once it exists, so that two spellings of one folder are one) and its
// name there.
std::string output_key(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  p = p.lexically_normal();
  if (const auto folder = files::identify(p.parent_path().string()))
    return std::to_string(folder->dev) + ":" + std::to_string(folder->ino) + "/" + p.filename().string();
  return p.string();
}

// A report file that is also a levelled copy, if any: every output of a run
// has a name of its own, whatever --overwrite allows.
std::optional<std::string> output_clash(const std::vector<std::string>& copies, const std::vector<std::string>& inputs,
                                        const std::vector<std::string>& report_files) {
  std::unordered_map<std::string, std::size_t> copy_of;
  for (std::size_t i = 0; i < copies.size(); ++i) copy_of.emplace(output_key(copies[i]), i);
  for (const auto& f : report_files) {
    const auto it = copy_of.find(output_key(f));
    if (it == copy_of.end()) continue;
    return "--report " + f + ": is also the levelled copy of " + inputs[it->second] +
           " (--out-dir); every output of a run needs a name of its own";
  }
  return std::nullopt;
}

// Output in input order while files are analysed in parallel: the first
// file not yet done writes its lines as they come (flushed, so that a pipe
// sees each event when it is found); the later ones' lines are held until
// it is their turn. A progress line goes on standard error when that is a
// terminal.
class ordered_printer {
 public:
  ordered_printer(std::size_t total, bool json) : total_(total), json_(json),
                                                  progress_(::isatty(STDERR_FILENO) == 1 && total > 1) {
    // No newline here: the cursor stays on the progress line so that clear_progress can wipe it.
    if (progress_) std::fprintf(stderr, "analysing: 0 of %zu files done", total);
  }

  bool json() const { return json_; }

  // Text of file index (whole lines).
  void write(std::size_t index, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reader_gone_) return;
    if (index != next_) {
      held_[index] += text;
      return;
    }
    clear_progress();
    put(text);
    flushed();
    show_progress();
  }

  // Set once the reader of standard output has gone (a closed pipe): nothing
  // more is written, and no further input need be begun. (Other failures
  // of standard output, such as a full disk, leave the run going, so that
  // every levelled copy is still written; the status says it failed.)
  const std::atomic<bool>& reader_gone() const { return reader_gone_; }

  void finished(std::size_t index, const analysis_result& r, bool begun) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string tail;
    if (json_) {
      tail = summary_json_line(r, r.tally) + "\n";
    } else if (!begun || !r.error) {
      tail = begun ? timeline_footer(r, r.tally) : timeline_header(r, std::nullopt);
    } else {
      // Its entries have been written as they came; the error ends them.
      tail = terminal_name(r.path) + ": error: " + terminal_name(*r.error) + "\n";
    }
    if (reader_gone_) return;  // nobody reads what would follow
    done_.emplace(index, done_file{r.path, r.error, r.warnings, std::move(tail)});
    ++count_;
    clear_progress();
    // The files done in input order; then the next one's held lines, which
    // from now on go out as they come.
    for (auto it = done_.find(next_); it != done_.end(); it = done_.find(next_)) {
      print_done(it->second);
      done_.erase(it);
      ++next_;
      if (const auto h = held_.find(next_); h != held_.end()) {
        put(h->second);
        held_.erase(h);
      }
    }
    flushed();
    show_progress();
  }

  // Takes no lock, so it is read only after the workers have been joined.
  bool any_failed() const { return failed_; }

 private:
  struct done_file {
    std::string path;
    std::optional<std::string> error;
    std::vector<std::string> warnings;
    std::string tail;
  };

  void clear_progress() {
    if (progress_) std::fputs("\r\033[K", stderr);
  }
  void show_progress() {
    if (progress_ && count_ < total_) std::fprintf(stderr, "analysing: %zu of %zu files done", count_, total_);
    std::fflush(stderr);
  }
  static void put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
  void flushed() {
    errno = 0;
    if (!flush_standard_output() && errno == EPIPE) reader_gone_ = true;
  }
  void print_done(const done_file& f) {
    if (f.error) {
      failed_ = true;
      std::fprintf(stderr, "tessic-vtool: %s: %s\n", terminal_name(f.path).c_str(), terminal_name(*f.error).c_str());
    }
    for (const auto& w : f.warnings)
      std::fprintf(stderr, "tessic-vtool: %s: warning: %s\n", terminal_name(f.path).c_str(), terminal_name(w).c_str());
    put(f.tail);
  }

  std::mutex mutex_;
  std::size_t total_;
  std::map<std::size_t, std::string> held_;  // lines of files after the next one
  std::map<std::size_t, done_file> done_;    // files done, waiting for an earlier one
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  bool json_;
  bool progress_;
  bool failed_ = false;
  std::atomic<bool> reader_gone_{false};
};

// One file's lines to the printer as its analysis finds them.
class streamed_lines final : public analysis_listener {
 public:
  streamed_lines(ordered_printer& printer, std::size_t index) : printer_(printer), index_(index) {}

  void begun(const analysis_result& r) override {
    begun_ = true;
    // The duration the input states, as it is known before the audio is;
    // at the line's rate that is its length in samples.
    if (!printer_.json()) printer_.write(index_, timeline_header(r, r.stated_seconds));
  }
  void entry(const analysis_result& r, const timeline_entry& e) override {
    printer_.write(index_, printer_.json() ? entry_json_line(r.path, e) + "\n" : timeline_entry_text(e));
  }
  bool has_begun() const { return begun_; }

 private:
  ordered_printer& printer_;
  std::size_t index_;
  bool begun_ = false;
};

}  // namespace

void add_analyze_command(CLI::App& app, analyze_settings& s, int& exit_status) {
  CLI::App* cmd = app.add_subcommand("analyze", "Analyse recordings: caller ID, DTMF keys, levelled audio");
  cmd->add_option("files", s.files,
                  "Audio files (WAV PCM/A-law/mu-law, FLAC, AIFF, ...), any rate and channels; - for standard "
                  "input; headerless .sln, .sln16, .ul, .al, ...");
  cmd->add_option("--files-from", s.files_from, "Read the names of the inputs from this file (- standard input), "
                                                "one a line");
  cmd->add_option("--raw", s.raw.format, "Every input is headerless audio of this format (" +
                                             audio::raw_encoding_names() + ")");
  cmd->add_option("--rate", s.raw.rate, "Sample rate of the headerless input in Hz")->check(CLI::Range(1000, 768000));
  cmd->add_option("--channels", s.raw.channels, "Channels of the headerless input (default 1)")
      ->check(CLI::Range(1, 64));
  cmd->add_flag("--json", s.json, "One JSON object per line instead of the timeline");
  cmd->add_option("--events", s.events_file, "Line events file: one 'SECONDS EVENT' a line, at most 1 MiB (events: " +
                                                 events::event_names() + ")")
      ->check(non_empty("a file name"))
      ->check(existing_or_stdin());
  cmd->add_option("--event", s.event_options, "A line event SECONDS:EVENT, such as 12.5:hook-off (repeatable)")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  CLI::Option* out_dir = cmd->add_option("--out-dir", s.out_dir,
                  "Write the levelled audio here, one 8 kHz 16-bit WAV per input, named after it (NAME.wav, "
                  "else NAME-2.wav, ...: never over another file, nor ever over an input)")
      ->check(non_empty("a folder name"));
  cmd->add_flag("--overwrite", s.overwrite, "Let the levelled copies take the names of files already in --out-dir "
                                            "(replaced whole, never an input)");
  cmd->add_flag("--no-agc", s.no_agc, "Ask the tool to leave the audio unlevelled");
  cmd->add_flag("--mask-dtmf", s.mask_dtmf, "Silence every DTMF key (its tone and 20 ms either side) in the levelled copies")
      ->needs(out_dir);
  cmd->add_option("--report", s.report,
                  "Write an HTML report: a page for one input; for several, a folder of pages with index.html "
                  "(existing files replaced only with --overwrite)");
  cmd->add_option("--jobs,-j", s.jobs, "Files analysed at once (default: all cores)")->check(at_least_one());
  cmd->callback([&s, &exit_status] { exit_status = run_analyze(s); });
}

int run_analyze(const analyze_settings& settings) {
  // Before any thread: a stop signal removes the temporaries of the copies
  // and pages being written. A closed standard output is a failed write, not
  // a signal, so that the copies being written are completed (or their
  // temporaries removed) before the program ends (see the end).
  const interrupt_cleanup on_interrupt;
  std::signal(SIGPIPE, SIG_IGN);
  analyze_settings s = settings;
  analysis_options options;
  options.agc_off = s.no_agc;
  options.mask_dtmf = s.mask_dtmf;
  const raw_choice raw = resolve_raw_options(s.raw);
  if (raw.error) {
    std::fprintf(stderr, "tessic-vtool: %s\n", raw.error->c_str());
    return 2;
  }
  options.raw = raw.format;
  if (const auto error = check_terminal_input(s.files, s.files_from, s.events_file)) {
    std::fprintf(stderr, "tessic-vtool: %s\n", error->c_str());
    return 2;
  }
  if (!s.files_from.empty()) {
    std::string error;
    if (!read_name_list(s.files_from, s.files, error)) {
      std::fprintf(stderr, "tessic-vtool: %s\n", terminal_name(error).c_str());
      return 1;
    }
  }
  if (const auto error = check_inputs(s.files, s.files_from, s.events_file)) {
    std::fprintf(stderr, "tessic-vtool: %s\n", error->c_str());
    return 2;
  }
  // A "-" in the list is standard input too.
  if (const auto error = check_terminal_input(s.files, "", "")) {
    std::fprintf(stderr, "tessic-vtool: %s\n", error->c_str());
    return 2;
  }
  if (s.files.empty()) {
    if (!s.files_from.empty()) return 0;  // an empty list: nothing to do
    std::fprintf(stderr, "tessic-vtool: no input: give files, - or --files-from LIST\n");
    return 2;
  }
  for (const auto& v : s.event_options) {
    const auto parsed = events::parse_event_option(v);
    if (parsed.error) {
      std::fprintf(stderr, "tessic-vtool: --event %s: %s\n", v.c_str(), parsed.error->message.c_str());
      return 2;
    }
    options.events.insert(options.events.end(), parsed.events.begin(), parsed.events.end());
  }
  bool bad_input = false;
  if (!s.events_file.empty()) {
    std::string error;
    if (!load_events_file(s.events_file, options.events, error)) {
      // The recordings are still analysed, without the file's events.
      std::fprintf(stderr, "tessic-vtool: %s (analysing without its events)\n", terminal_name(error).c_str());
      options.events_error = error;
      bad_input = true;
    }
  }
  // Nothing written may be one of the files read.
  files::output_rules rules;
  rules.overwrite = s.overwrite;
  if (!s.out_dir.empty() || !s.report.empty()) rules.protect(events_files_beside(s));
  std::vector<std::string> outputs;
  if (!s.out_dir.empty()) {
    std::error_code ec;
    fs::create_directories(s.out_dir, ec);
    if (ec) {
      std::fprintf(stderr, "tessic-vtool: %s: cannot create the output folder: %s\n", terminal_name(s.out_dir).c_str(),
                   ec.message().c_str());
      return 1;
    }
    rules.protect(s.files);
    if (!s.events_file.empty()) rules.protect(s.events_file);
    if (!s.files_from.empty()) rules.protect(s.files_from);
    try {
      outputs = output_paths(s.files, s.out_dir, rules);
    } catch (const files::file_error& e) {
      std::fprintf(stderr, "tessic-vtool: --out-dir: %s\n", terminal_name(e.what()).c_str());
      return 1;
    }
    options.output_rules = &rules;
  }

  std::optional<report_writer> report;
  if (!s.report.empty()) {
    std::string error;
    rules.protect(s.files);
    if (!s.events_file.empty()) rules.protect(s.events_file);
    if (!s.files_from.empty()) rules.protect(s.files_from);
    report = report_writer::plan(s.report, s.files, rules,
                                 analysis_setting_list(options, s.events_file, s.event_options, s.out_dir), error);
    if (!report) {
      std::fprintf(stderr, "tessic-vtool: %s\n", terminal_name(error).c_str());
      return 1;
    }
    if (const auto clash = output_clash(outputs, s.files, report->paths())) {
      std::fprintf(stderr, "tessic-vtool: %s\n", terminal_name(*clash).c_str());
      return 2;
    }
  }

  const std::size_t total = s.files.size();
  unsigned jobs = s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (jobs > total) jobs = static_cast<unsigned>(total);
  ordered_printer printer(total, s.json);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> bad_events_beside{false};
  const auto work = [&] {
    // Once standard output has failed, no further input is begun.
    for (std::size_t i; !printer.reader_gone() && (i = next.fetch_add(1)) < total;) {
      analysis_options mine = options;
      mine.stop = &printer.reader_gone();
      if (s.events_file.empty() && !add_events_beside(s.files[i], mine)) bad_events_beside = true;
      if (!outputs.empty()) mine.output_path = outputs[i];
      streamed_lines lines(printer, i);
      if (!report) {
        const analysis_result r = analyse_file(s.files[i], mine, &lines);
        printer.finished(i, r, lines.has_begun());
        continue;
      }
      page_capture capture(s.files[i]);
      mine.observer = &capture;
      analysis_result r = analyse_file(s.files[i], mine, &lines);
      report->write_page(i, r, capture);
      printer.finished(i, r, lines.has_begun());
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(jobs);
  for (unsigned t = 1; t < jobs; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error& e) {
      // Out of threads or memory for their stacks: the threads that exist
      // share the rest of the files.
      std::fprintf(stderr, "tessic-vtool: warning: %u of %u jobs could be started (%s); going on with them\n",
                   t, jobs, e.what());
      break;
    }
  }
  work();
  for (auto& t : threads) t.join();
  if (report) {
    if (const std::string error = report->write_index(); !error.empty()) {
      std::fprintf(stderr, "tessic-vtool: %s\n", terminal_name(error).c_str());
      bad_input = true;
    }
  }
  if (printer.reader_gone()) {
    // The reader of standard output has gone (`analyze ... | head`): every
    // copy begun is complete and no temporary is left, so the program now
    // ends as a write to that pipe would have ended it.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  return bad_input || bad_events_beside || printer.any_failed() ? 1 : 0;
}

}  // namespace tessic::cli
