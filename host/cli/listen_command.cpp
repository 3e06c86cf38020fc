#include "host/cli/listen_command.h"

#include "host/audio/live_wav_writer.h"
#include "host/capture/alsa_capture.h"
#include "host/cli/caller_id_command.h"
#include "host/cli/dtmf_mask_report.h"
#include "host/cli/file_analysis.h"
#include "host/cli/line_event_feed.h"
#include "host/cli/report_format.h"
#include "host/cli/terminal_name.h"
#include "host/events/line_event_list.h"
#include "host/line/event_json.h"
#include "host/line/line_analysis.h"
#include "host/line/timeline_order.h"
#include "host/text/charset.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <sstream>

namespace tessic::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Zero while no stop is asked, then the signal's number, which also picks the name printed at the
// end. The handler writes it while the loop reads it, hence the volatile sig_atomic_t.
volatile std::sig_atomic_t g_stop_signal = 0;
volatile std::sig_atomic_t g_stop_second = 0;  // CLOCK_MONOTONIC second of the first stop signal

// The first stop signal asks for a clean stop. Another one a second or more
// later ends the program at once; one sooner is the same request again (a
// signal sent both to the program and to its process group, as timeout(1)
// sends it).
extern "C" void on_stop_signal(int sig) {
  // The monotonic clock does not jump when the system time is set, and clock_gettime may be called
  // from a signal handler.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (g_stop_signal == 0) {
    g_stop_signal = sig;
    g_stop_second = static_cast<std::sig_atomic_t>(now.tv_sec);
  } else if (now.tv_sec - g_stop_second >= 1) {
    // The signal is blocked while its own handler runs, so the raised one takes effect as the
    // handler returns, and the parent sees a death by that signal.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
}

// SIGINT, SIGTERM and SIGHUP (the terminal or the session that started the
// service gone) stop cleanly. No SA_RESTART: a wait for the device returns
// early.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void install_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (const int sig : kStopSignals) sigaction(sig, &sa, nullptr);
  // A reader of the events that goes away is a failed write, told and stopped on.
  std::signal(SIGPIPE, SIG_IGN);
}

// UTC with milliseconds at fixed positions: 1500 ms after the epoch gives
// 1970-01-01T00:00:01.500Z. event_text and output_name cut this string by index, so a change of
// layout must be carried over to both.
std::string wall_time(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// The event as analyze would print it, as a one-entry result.
analysis_result as_result(const timeline_entry& e) {
  analysis_result r;
  r.entries.push_back(e);
  return r;
}

// One JSON line: the line's number, the audio time, the wall-clock time, and
// then the event's keys as analyze writes them.
std::string event_json(std::size_t line, const timeline_entry& e, const std::string& now) {
  const json entry = line::entry_json(e);
  json j{{"line", line + 1}, {"time", entry.at("time")}, {"wall_time", now}};
  for (const auto& [key, value] : entry.items())
    if (key != "time" && key != "extra_bytes") j[key] = value;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The event's timeline lines, each after the line's number and the clock.
std::string event_text(std::size_t line, const timeline_entry& e, const std::string& now) {
  std::istringstream in(timeline_text(as_result(e)));
  std::string out;
  const std::string head = "line " + std::to_string(line + 1) + "  " + now.substr(11, 12) + " ";
  const std::string indent(head.size(), ' ');
  std::string text;
  std::getline(in, text);  // the header of a file
  while (std::getline(in, text)) {
    if (text.rfind("  summary:", 0) == 0) break;
    out += (out.empty() ? head : indent) + text + "\n";
  }
  return out;
}

// Environment names of a field: TESSIC_ and the field's key in capitals.
std::string variable_name(const std::string& key) {
  std::string name = "TESSIC_";
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  // A key "abc" gives TESSIC_ABC.
  for (const char c : key) name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return name;
}

// A value for the environment: a NUL byte cannot be in one, and is left out
// (TESSIC_MESSAGE has every byte).
std::string env_value(std::string s) {
  std::erase(s, '\0');
  return s;
}

environment caller_id_variables(std::size_t line, const timeline_entry& e, const std::string& device,
                                const std::string& now) {
  if (e.dtmf_cid) {
    // Sent as keys: the keys as the message (0-9, A-D, * and # only).
    const auto& d = e.dtmf_cid->message;
    environment env{{"TESSIC_LINE", std::to_string(line + 1)},
                    {"TESSIC_DEVICE", env_value(device)},
                    {"TESSIC_TIME", now},
                    {"TESSIC_STATUS", std::string(callerid::dtmf_cid_status_name(d.status))},
                    {"TESSIC_CHECKSUM_OK", ""},
                    {"TESSIC_TYPE", "dtmf"},
                    {"TESSIC_MESSAGE", d.keys},
                    {"TESSIC_NUMBER", d.number.value_or("")},
                    {"TESSIC_NAME", ""},
                    {"TESSIC_DATETIME", ""}};
    if (d.number_absence) env.emplace_back("TESSIC_NUMBER_ABSENCE", *d.number_absence);
    return env;
  }
  const auto& m = e.message;
  environment env{{"TESSIC_LINE", std::to_string(line + 1)},
                  {"TESSIC_DEVICE", env_value(device)},
                  {"TESSIC_TIME", now},
                  {"TESSIC_STATUS", std::string(callerid::status_name(m.status))},
                  {"TESSIC_CHECKSUM_OK", m.checksum_ok ? "1" : "0"},
                  {"TESSIC_TYPE", std::string(callerid::message_type_name(m.type))},
                  {"TESSIC_MESSAGE", callerid::hex_bytes(e.group.bytes)},
                  {"TESSIC_NUMBER", ""},
                  {"TESSIC_NAME", ""},
                  {"TESSIC_DATETIME", ""}};
  for (const auto& p : m.parameters) {
    const auto info = callerid::describe_parameter(p.type);
    if (info.key.empty()) continue;
    std::string value;
    switch (info.kind) {
      case callerid::parameter_kind::text: value = text::latin1_to_utf8(p.value); break;
      case callerid::parameter_kind::absence: value = callerid::absence_reason(p.value); break;
      case callerid::parameter_kind::indicator: value = callerid::indicator_state(p.value); break;
      case callerid::parameter_kind::binary: value = callerid::hex_bytes(p.value); break;
    }
    const std::string name = variable_name(std::string(info.key));
    auto it = std::find_if(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; });
    if (it == env.end())
      env.emplace_back(name, env_value(value));
    else if (it->second.empty())
      it->second = env_value(value);  // the first of a repeated field
  }
  return env;
}

// Standard output, written and flushed an event at a time; a failed write is
// kept so that listening stops with it.
class event_writer {
 public:
  // After the first failure nothing more is written, so error() keeps the cause of that first one.
  // With SIGPIPE ignored, a reader that has gone shows up here as an ordinary write error.
  bool write(const std::string& text) {
    if (failed_) return false;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      failed_ = true;
      error_ = std::strerror(errno);
    }
    return !failed_;
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

// Levelled copies: line-N-<UTC start>.wav in the folder, never an existing file.
std::string output_name(const fs::path& dir, std::size_t line, const std::string& started) {
  std::string stamp;
  for (const char c : started.substr(0, 19))
    if (std::isdigit(static_cast<unsigned char>(c))) stamp.push_back(c);
  stamp.insert(8, "T");
  const std::string base = "line-" + std::to_string(line + 1) + "-" + stamp + "Z";
  fs::path p = dir / (base + ".wav");
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a taken name. Taken
  // names lead to -2, -3 and so on. A status error goes into ec and ends the search instead of
  // throwing.
  for (int n = 2; fs::exists(fs::symlink_status(p, ec)); ++n) p = dir / (base + "-" + std::to_string(n) + ".wav");
  return p.string();
}

// One line being listened to: its analysis, its entries on their way to the
// output in timeline order, and its levelled copy.
struct listen_line {
  std::size_t index = 0;
  std::unique_ptr<line::line_analysis> analysis;
  line::timeline_order order;
  std::unique_ptr<audio::live_wav_writer> writer;
  std::string output_path;
  std::optional<std::string> output_error;
  std::vector<int16_t> audio;  // stored audio ready for the copy

  // Writes the audio the analysis has handed on.
  void write_audio() {
    if (writer && !audio.empty()) {
      try {
        writer->write(audio);
      } catch (const audio::audio_error& e) {
        // The copy keeps what was written; the line goes on without it.
        output_error = e.what();
        writer.reset();
      }
    }
    audio.clear();
  }
  void close_copy() {
    write_audio();
    if (!writer) return;
    try {
      writer->close();
    } catch (const audio::audio_error& e) {
      output_error = e.what();
    }
    writer.reset();
  }
  std::vector<int16_t>* audio_out() { return writer ? &audio : nullptr; }
};

json summary_json(const listen_line& l, const std::string& device, uint64_t overruns, const command_counts* commands,
                  const std::optional<std::string>& error) {
  const auto& c = l.analysis->counts();
  json s{{"line", l.index + 1}, {"event", "summary"}, {"ok", !error.has_value()}};
  if (error) s["error"] = *error;
  s["device"] = device;
  s["duration"] = static_cast<double>(c.blocks) / 50.0;
  s["blocks"] = c.blocks;
  s["overruns"] = overruns;
  s["caller_ids"] = c.caller_ids;
  s["caller_ids_ok"] = c.caller_ids_ok;
  s["carriers"] = l.analysis->assembler().carriers();
  s["stray_cid_bytes"] = l.analysis->assembler().stray_bytes();
  s["extra_cid_bytes"] = l.analysis->assembler().extra_bytes();
  s["keys"] = c.keys;
  s["dtmf"] = c.last_keys;
  if (commands)
    s["commands"] = {{"started", commands->started}, {"failed", commands->failed}, {"skipped", commands->skipped}};
  if (!l.output_path.empty()) s["output"] = l.output_path;
  if (l.output_error) s["output_error"] = *l.output_error;
  if (l.analysis->masked()) s["masked"] = masked_json(*l.analysis->masked());
  return s;
}

std::string summary_text(const listen_line& l, uint64_t overruns, const command_counts* commands,
                         const std::optional<std::string>& error) {
  const auto& c = l.analysis->counts();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(c.blocks) / 50.0);
  std::string out = "line " + std::to_string(l.index + 1) + " summary: " + buf + " s; " +
                    std::to_string(c.caller_ids) + " caller ID message(s), " + std::to_string(c.caller_ids_ok) +
                    " valid; " + std::to_string(c.keys) + " key(s)" +
                    (c.last_keys.empty() ? "" : " \"" + c.last_keys + "\"") + "; " + std::to_string(overruns) +
                    " overrun(s)";
  if (commands)
    out += "; command started " + std::to_string(commands->started) + ", failed " + std::to_string(commands->failed) +
           ", skipped " + std::to_string(commands->skipped);
  out += "\n";
  if (!l.output_path.empty()) out += "  levelled copy: " + terminal_name(l.output_path) + "\n";
  if (l.output_error) out += "  levelled copy failed: " + terminal_name(*l.output_error) + "\n";
  if (l.analysis->masked()) out += "  keys masked: " + masked_text(*l.analysis->masked()) + "\n";
  if (error) out += "  error: " + terminal_name(*error) + "\n";
  return out;
}

}  // namespace

// The options and the callback hold references to the settings and the exit status, so both must
// outlive the parsing of app.
void add_listen_command(CLI::App& app, listen_settings& s, int& exit_status) {
  CLI::App* cmd = app.add_subcommand("listen", "Analyse live lines from a capture device until stopped");
  cmd->add_option("--device,-D", s.device, "ALSA capture device (such as hw:1, plughw:CARD=Line,DEV=0)")
      ->capture_default_str();
  // The range applies to a value that is given, so 0 remains the sign that the option was not
  // used; run_listen relies on this here and for --channels.
  cmd->add_option("--lines", s.lines, "Lines on the device: channel N is line N")->check(CLI::Range(1, 64));
  cmd->add_flag("--channels-as-lines", s.channels_as_lines, "Every channel of the device is a line");
  cmd->add_option("--channels", s.channels, "Channels to capture (default: one per line)")->check(CLI::Range(1, 64));
  cmd->add_option("--rate", s.rate, "Sample rate asked of the device; others are resampled to 8000 Hz")
      ->check(CLI::Range(1000, 768000))
      ->capture_default_str();
  cmd->add_option("--period-ms", s.period_ms, "Capture period in milliseconds")->check(CLI::Range(1, 1000))
      ->capture_default_str();
  cmd->add_flag("--json", s.json, "One JSON object per line instead of the timeline");
  cmd->add_option("--events-from", s.events_from,
                  "Read line events while listening, one 'LINE EVENT' a line (- standard input; a FIFO works)");
  cmd->add_option("--on-caller-id", s.on_caller_id,
                  "Run CMD [ARG...] for each caller ID, with the fields in TESSIC_* environment variables "
                  "(arguments must not start with -)")
      ->expected(1, 256);
  cmd->add_option("--command-timeout", s.command_timeout, "Seconds a caller-ID command may run before it is stopped")
      ->check(CLI::Range(0.1, 86400.0))
      ->capture_default_str();
  CLI::Option* out_dir =
      cmd->add_option("--out-dir", s.out_dir, "Write the levelled audio of each line here (8 kHz 16-bit WAV)");
  cmd->add_flag("--no-agc", s.no_agc, "Ask the tools to leave the audio unlevelled");
  cmd->add_flag("--mask-dtmf", s.mask_dtmf,
                "Silence every DTMF key (its tone and 20 ms either side) in the levelled copies; they lag by at "
                "most a key's tone and 20 ms")
      ->needs(out_dir);
  cmd->add_option("--duration", s.duration, "Stop after this many seconds of audio (default: when stopped)")
      ->check(CLI::Range(0.02, 1e9));
  cmd->callback([&s, &exit_status] { exit_status = run_listen(s); });
}

int run_listen(const listen_settings& s) {
  if (s.channels_as_lines && s.lines) {
    std::fprintf(stderr, "tessic-vtool: listen: --lines and --channels-as-lines: give one of them\n");
    return 2;
  }
  if (s.lines && s.channels && s.channels < s.lines) {
    std::fprintf(stderr, "tessic-vtool: listen: %u line(s) need at least as many channels (--channels %u)\n",
                 s.lines, s.channels);
    return 2;
  }
  capture::capture_settings cs;
  cs.device = s.device;
  cs.rate = s.rate;
  cs.channels = s.channels ? s.channels : s.channels_as_lines ? 0 : std::max(1u, s.lines);
  cs.period_us = s.period_ms * 1000;
  cs.stop = &g_stop_signal;

  install_stop_signals();
  std::unique_ptr<capture::alsa_capture> device;
  try {
    device = std::make_unique<capture::alsa_capture>(cs);
  } catch (const capture::capture_error& e) {
    std::fprintf(stderr, "tessic-vtool: listen: %s: %s\n", s.device.c_str(), e.what());
    std::fprintf(stderr, "tessic-vtool: listen: 'arecord -l' lists the capture devices (card N, device M: "
                         "--device hw:N,M; 'arecord -L' gives their names)\n");
    return 1;
  }
  const capture::capture_format fmt = device->format();
  const std::size_t lines = s.channels_as_lines ? fmt.channels : std::max(1u, s.lines);

  // The helper threads start with the stop signals blocked, so that a stop
  // signal always reaches the audio thread and ends the wait for the device
  // there (a signal taken by another thread would leave it waiting).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (const int sig : kStopSignals) sigaddset(&stop_signals, sig);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  struct unblock_at_exit {
    sigset_t set;
    ~unblock_at_exit() { pthread_sigmask(SIG_UNBLOCK, &set, nullptr); }
  } unblock{stop_signals};
  std::unique_ptr<line_event_feed> feed;
  if (!s.events_from.empty()) {
    try {
      feed = std::make_unique<line_event_feed>(s.events_from, lines);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tessic-vtool: listen: --events-from %s\n", e.what());
      return 1;
    }
  }
  std::unique_ptr<caller_id_command> command;
  if (!s.on_caller_id.empty())
    command = std::make_unique<caller_id_command>(
        s.on_caller_id, lines, std::chrono::milliseconds(static_cast<long>(std::lround(s.command_timeout * 1000.0))));

  // Every source is open: only now the copies, so that a run that cannot
  // start leaves none (a service restarted in a loop would fill the folder).
  const std::string started = wall_time(std::chrono::system_clock::now());
  if (!s.out_dir.empty()) {
    std::error_code ec;
    fs::create_directories(s.out_dir, ec);
    if (ec) {
      std::fprintf(stderr, "tessic-vtool: listen: %s: cannot create the output folder: %s\n", s.out_dir.c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  std::vector<std::unique_ptr<listen_line>> line;
  try {
    for (std::size_t i = 0; i < lines; ++i) {
      auto l = std::make_unique<listen_line>();
      l->index = i;
      line::line_settings ls;
      ls.input_rate = fmt.rate;
      ls.agc_off = s.no_agc;
      if (!s.out_dir.empty()) {
        l->output_path = output_name(s.out_dir, i, started);
        l->writer = std::make_unique<audio::live_wav_writer>(l->output_path);
        ls.mask_dtmf = s.mask_dtmf;
      }
      l->analysis = std::make_unique<line::line_analysis>(ls);
      line.push_back(std::move(l));
    }
  } catch (const audio::audio_error& e) {
    std::fprintf(stderr, "tessic-vtool: listen: %s\n", e.what());
    return 1;
  }

  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

  std::fprintf(stderr, "tessic-vtool: listening on %s: %zu line(s), %u channel(s) at %u Hz%s, period %lu frames\n",
               s.device.c_str(), lines, fmt.channels, fmt.rate, fmt.rate == 8000 ? "" : " (resampled to 8000 Hz)",
               fmt.period_frames);

  const std::size_t block_limit = s.duration > 0.0 ? static_cast<std::size_t>(std::llround(s.duration * 50.0))
                                                   : static_cast<std::size_t>(-1);
  event_writer out;
  std::optional<std::string> device_error;
  std::vector<int16_t> frames;
  std::vector<line::line_output> events;
  events.reserve(64);
  std::vector<uint32_t> waiting;
  std::vector<std::vector<line::line_output>> line_events(lines);
  std::vector<IVaxoTool*> batch_tools;
  std::vector<int16_t*> batch_blocks;
  std::vector<uint32_t> batch_bytes;
  std::vector<std::size_t> batch_lines;
  std::vector<timeline_entry> final_entries;
  // The timeline's entries, each line's in the order analyze writes them
  // (by time, a caller ID in front of its keys) once no earlier one can come;
  // the notices beside it (carrier, burst and masked spans) are not printed.
  // A caller-ID command starts as its line is printed.
  const auto emit = [&](std::size_t i, bool all) {
    line[i]->write_audio();
    for (auto& o : events)
      if (o.what == line::line_output::kind::entry) line[i]->order.add(std::move(o.entry));
    events.clear();
    if (all)
      line[i]->order.release_all(final_entries);
    else
      line[i]->order.release(line[i]->analysis->settled_block(), final_entries);
    for (const timeline_entry& e : final_entries) {
      const std::string now = wall_time(std::chrono::system_clock::now());
      out.write(s.json ? event_json(i, e, now) + "\n" : event_text(i, e, now));
      if (command && e.what == timeline_entry::kind::caller_id)
        command->submit(i, caller_id_variables(i, e, s.device, now));
    }
    final_entries.clear();
  };
  while (g_stop_signal == 0 && !out.failed()) {
    const auto st = device->read(frames, 200);
    if (st == capture::alsa_capture::status::lost) {
      device_error = device->error();
      std::fprintf(stderr, "tessic-vtool: listen: %s: %s\n", s.device.c_str(), device_error->c_str());
      break;
    }
    if (st == capture::alsa_capture::status::overrun) {
      // Rare enough to tell each one; the count is in every summary.
      std::fprintf(stderr, "tessic-vtool: listen: %s: overrun, audio lost (%llu so far); capturing again\n",
                   s.device.c_str(), static_cast<unsigned long long>(device->overruns()));
      continue;
    }
    if (st != capture::alsa_capture::status::data) continue;
    const std::size_t count = frames.size() / fmt.channels;
    for (std::size_t i = 0; i < lines; ++i) {
      if (feed) {
        feed->take(i, waiting);
        for (const uint32_t code : waiting) line[i]->analysis->line_event(code);
        waiting.clear();
      }
      line[i]->analysis->take(frames.data() + i, count, fmt.channels);
    }
    // Block by block, every line that has one in one call to the library
    // (the lines' AGCs run side by side); then each line's final events are
    // printed together, line after line, in timeline order.
    for (;;) {
      batch_tools.clear();
      batch_blocks.clear();
      batch_lines.clear();
      for (std::size_t i = 0; i < lines; ++i) {
        if (!line[i]->analysis->block_ready(block_limit)) continue;
        batch_blocks.push_back(line[i]->analysis->begin_block(line_events[i]));
        batch_tools.push_back(line[i]->analysis->tool());
        batch_lines.push_back(i);
      }
      if (batch_lines.empty()) break;
      batch_bytes.assign(batch_lines.size(), static_cast<uint32_t>(TESSIC_BLOCK_SAMPLES * sizeof(int16_t)));
      tessic_handle_record_waves(batch_tools.data(), batch_blocks.data(), batch_bytes.data(),
                                 static_cast<uint32_t>(batch_lines.size()));
      for (const std::size_t i : batch_lines) line[i]->analysis->end_block(line_events[i], line[i]->audio_out());
    }
    for (std::size_t i = 0; i < lines; ++i) {
      line[i]->analysis->settle(block_limit);
      events.swap(line_events[i]);
      emit(i, false);
    }
    if (line[0]->analysis->counts().blocks >= block_limit) break;
  }
  feed.reset();
  // Every loss of audio, also one the device could not recover from.
  const uint64_t overruns = device->overruns();
  device.reset();
  for (std::size_t i = 0; i < lines; ++i) {
    line[i]->analysis->finish(events, line[i]->audio_out());
    emit(i, true);
    line[i]->close_copy();
  }
  std::vector<command_counts> counts;
  if (command) counts = command->finish(std::chrono::seconds(2));
  for (std::size_t i = 0; i < lines; ++i) {
    const command_counts* c = command ? &counts[i] : nullptr;
    out.write(s.json ? summary_json(*line[i], s.device, overruns, c, device_error)
                               .dump(-1, ' ', false, json::error_handler_t::replace) + "\n"
                     : summary_text(*line[i], overruns, c, device_error));
  }
  if (out.failed()) {
    std::fprintf(stderr, "tessic-vtool: listen: cannot write the events: %s\n", out.error().c_str());
    return 1;
  }
  if (g_stop_signal != 0)
    std::fprintf(stderr, "tessic-vtool: listen: stopped by %s\n",
                 g_stop_signal == SIGINT ? "SIGINT" : g_stop_signal == SIGHUP ? "SIGHUP" : "SIGTERM");
  return device_error ? 1 : 0;
}

}  // namespace tessic::cli
