/*
 * Plays a synthesised call through the same analysis a recorded file gets and checks that the
 * caller ID and keys come back. The call goes to a WAV file in a temporary folder, its line events
 * are handed to the analysis in memory, and the resulting entries are matched against what was
 * played. Played rows are laid down first, decoded entries then fill them or add rows of their
 * own, and one sort by time comes last. Failures along the way are thrown and end in a single
 * handler, which removes the folder and returns 1.
 */
#include "host/cli/demo_command.h"

#include "host/callerid/cid_message_parser.h"
#include "host/cli/call_report.h"
#include "host/cli/file_analysis.h"
#include "host/cli/report_format.h"
#include "host/cli/synth_command.h"
#include "signals/dtmf_generator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tessic::cli {
namespace {

namespace fs = std::filesystem;

// One line of the table. Rows are reached by index while it is being filled, so nothing may be
// inserted in the middle or reordered before the final sort.
struct row {
  double seconds;
  int order;  // played before decoded at the same time
  std::string played;
  std::string decoded;
};

// Right-aligned so that the decimal points line up down the column: 1.5 gives "  1.50 s", eight
// characters in a column of nine.
std::string fmt_seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6.2f s", s);
  return buf;
}

std::string at_seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

// The message's fields, one "key value" line each.
std::vector<std::string> field_lines(const std::vector<uint8_t>& message) {
  const auto m = callerid::parse_cid_message(message);
  std::vector<std::string> out;
  for (const auto& p : m.parameters) {
    const auto info = callerid::describe_parameter(p.type);
    // An absence parameter carries a reason in place of a value; the parentheses keep it apart
    // from text that was sent.
    const std::string value = info.kind == callerid::parameter_kind::absence ? "(" + callerid::absence_reason(p.value) + ")"
                                                                             : terminal_text(p.value);
    out.push_back(std::string(info.key.empty() ? "?" : info.key) + " " + value);
  }
  return out;
}

// mkdtemp overwrites the X's in the string it is given, so the pattern must be writable and
// afterwards holds the real folder name.
fs::path make_temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "tessic-demo-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

}  // namespace

// The callback keeps references to the settings and the exit status, so both must outlive the
// parsing of the command line.
void add_demo_command(CLI::App& app, demo_settings& s, int& exit_status) {
  CLI::App* cmd = app.add_subcommand("demo", "Synthesise a short call, analyse it, show played and decoded side by side");
  s.call.dtmf = "2580#";
  s.call.name = "TESSIC DEMO";
  add_call_options(*cmd, s.call, s.standard, s.snr_db);
  cmd->add_flag("--keep", s.keep, "Keep the temporary folder (call, events, levelled copy)");
  cmd->add_option("--report", s.report, "Write the call's HTML report page here");
  cmd->add_flag("--overwrite", s.overwrite, "Replace the report page if it exists");
  // The option must already be registered by add_call_options, as get_option throws for an unknown
  // name. Its count tells "--snr 0" from no --snr at all, which the default of 0.0 could not.
  CLI::Option* snr = cmd->get_option("--snr");
  cmd->callback([&s, &exit_status, snr] { exit_status = run_demo(s, snr->count() > 0); });
}

int run_demo(demo_settings s, bool with_noise) {
  // Declared outside the try so that the handler can remove the folder; it stays empty until the
  // folder exists.
  fs::path dir;
  try {
    apply_standard(s.standard, s.call);
    if (with_noise) s.call.snr_db = s.snr_db;
    const synthesised_call call = synthesise_call(s.call);
    const char* standard = s.call.dtmf_caller_id                         ? "DTMF"
                           : s.call.standard == synth::fsk_standard::v23 ? "V.23"
                                                                         : "Bell 202";
    const char* layout = s.call.dtmf_caller_id ? "keys" : s.call.sdmf ? "SDMF" : "MDMF";
    dir = make_temp_folder();
    const std::string wav = (dir / "call.wav").string();
    const std::string events = write_test_call(call, wav, (dir / "call.events").string(), audio::encoding::wav_pcm16);
    std::optional<report_writer> report;
    files::output_rules rules;  // the page may replace a file only with --overwrite
    if (!s.report.empty()) {
      char noise[64] = "";
      if (with_noise) std::snprintf(noise, sizeof noise, ", white noise at %g dB SNR", s.snr_db);
      setting_list settings{
          {"demo call", std::string("synthesised: caller ID as ") + standard + " " + layout + ", keys \"" +
                            s.call.dtmf + "\"" + noise},
          {"line events", "those of the call (" + std::to_string(call.events.size()) + ")"},
          {"AGC", "on"},
          {"program", generator_name()}};
      std::string error;
      rules.overwrite = s.overwrite;
      // Planned before the analysis, so a report that cannot be written ends the demo early.
      report = report_writer::plan(s.report, {wav}, rules, std::move(settings), error);
      if (!report) throw std::runtime_error(error);
    }

    analysis_options options;
    options.events = call.events;
    options.output_path = (dir / "call-levelled.wav").string();
    options.keep_entries = true;  // for the table below; the page keeps its own records
    page_capture capture(wav);
    if (report) options.observer = &capture;
    analysis_result r = analyse_file(wav, options);
    // analyse_file reports failures in the result instead of throwing; they are thrown here to
    // share the handler's clean-up.
    if (r.error) throw std::runtime_error(wav + ": " + *r.error);
    if (report) {
      report->write_page(0, r, capture);
      // Checked a second time because write_page is given the result and can set its error too.
      if (r.error) throw std::runtime_error(*r.error);
    }
    std::printf("tessic-vtool demo: a %.1f s call, caller ID as %s %s, keys \"%s\"\n",
                static_cast<double>(call.pcm.size()) / 8000.0, standard, layout, s.call.dtmf.c_str());
    std::printf("  written to %s%s\n\n", dir.string().c_str(), s.keep ? "" : " (removed at the end; --keep keeps it)");

    // Played events in the left column; what the library decoded on the same
    // row when it matches (the burst and its message, a key and its report),
    // on a row of its own otherwise.
    std::vector<row> rows;
    for (const auto& e : call.events) rows.push_back({e.seconds, 0, std::string(events::event_name(e.code)), ""});
    // An index, not a reference: later push_backs may move the rows in memory.
    const std::size_t burst_row = rows.size();
    rows.push_back({call.burst_start, 0,
                    std::string("caller ID burst, ") + standard + " " + layout +
                        (call.cid_keys.empty() ? "" : " \"" + call.cid_keys + "\""),
                    ""});
    // Caller ID sent as keys has no message fields to list. Otherwise field i stands at burst_row
    // + 1 + i, which the matching below relies on.
    const auto sent = call.cid_keys.empty() ? field_lines(call.message) : std::vector<std::string>{};
    for (const auto& line : sent) rows.push_back({call.burst_start, 0, "  " + line, ""});
    std::vector<std::size_t> key_rows;
    for (const auto& k : call.keys) {
      key_rows.push_back(rows.size());
      rows.push_back({k.seconds, 0, std::string("key ") + k.key, ""});
    }

    bool cid_match = false;
    bool burst_taken = false;
    std::size_t messages = 0;
    // Moves on only when a report matches, so played keys are taken in order and no row is filled
    // twice.
    std::size_t next_key = 0;
    for (const auto& e : r.entries) {
      const double t = block_seconds(e.block);
      if (e.what == timeline_entry::kind::dtmf && e.grouped) {
        continue;  // shown with its caller ID
      } else if (e.what == timeline_entry::kind::dtmf) {
        const char key = synth::dtmf_key_char(static_cast<int>(e.code));
        const std::string text = std::string("key ") + key + " at " + at_seconds(t);
        // The next played key, when this report is that key and comes within 0.3 s of its start.
        if (next_key < call.keys.size() && call.keys[next_key].key == key && t - call.keys[next_key].seconds < 0.3 &&
            t >= call.keys[next_key].seconds - 0.02)
          rows[key_rows[next_key++]].decoded = text;
        else
          rows.push_back({t, 1, "", text});
      } else if (e.what == timeline_entry::kind::caller_id && e.dtmf_cid) {
        ++messages;
        const auto& m = e.dtmf_cid->message;
        const bool ok = m.status == callerid::dtmf_cid_status::ok;
        // One exact copy among the decoded messages is enough; a later bad one does not undo it.
        cid_match = cid_match || (ok && m.keys == call.cid_keys);
        std::string head = "caller ID at " + at_seconds(t) + ", keys \"" + m.keys + "\"" +
                           (ok ? "" : ", " + std::string(callerid::dtmf_cid_status_name(m.status)));
        if (m.number) head += ", number " + *m.number;
        if (m.number_absence) head += ", (" + *m.number_absence + ")";
        // The first caller ID near the burst takes its row, any other gets its own. For a burst
        // from 2.0 s to 2.5 s, times from 1.9 s to 2.7 s count.
        if (!burst_taken && t >= call.burst_start - 0.1 && t <= call.burst_end + 0.2) {
          burst_taken = true;
          rows[burst_row].decoded = head;
        } else {
          rows.push_back({t, 1, "", head});
        }
      } else if (e.what == timeline_entry::kind::caller_id) {
        ++messages;
        const bool ok = e.message.status == callerid::parse_status::ok;
        cid_match = cid_match || (e.group.bytes == call.message && ok);
        const std::string head = "caller ID at " + at_seconds(t) + ", checksum " + (e.message.checksum_ok ? "ok" : "wrong") +
                                 (ok ? "" : ", " + std::string(callerid::status_name(e.message.status)));
        const auto got = field_lines(e.group.bytes);
        if (!burst_taken && t >= call.burst_start && t <= call.burst_end + 0.1) {
          burst_taken = true;
          rows[burst_row].decoded = head;
          // Fields are paired by position, not by key. With three sent and four decoded, the
          // fourth gets a new row at the burst's start with order 0, so the sort keeps it with the
          // burst.
          for (std::size_t i = 0; i < got.size(); ++i) {
            if (i < sent.size())
              rows[burst_row + 1 + i].decoded = "  " + got[i];
            else
              rows.push_back({call.burst_start, 0, "", "  " + got[i]});
          }
        } else {
          rows.push_back({t, 1, "", head});
          for (const auto& line : got) rows.push_back({t, 1, "", "  " + line});
        }
      }
    }
    // Stable, so that field lines stay under their headline when time and order are equal.
    // burst_row and key_rows no longer hold after this.
    std::stable_sort(rows.begin(), rows.end(), [](const row& a, const row& b) {
      return a.seconds != b.seconds ? a.seconds < b.seconds : a.order < b.order;
    });
    std::printf("  %-9s  %s%s\n", "time", pad("played", 38).c_str(), "decoded by the library");
    std::printf("  %-9s  %s%s\n", "", pad("------", 38).c_str(), "----------------------");
    // Negative, so that a first row at 0.00 s still shows its time. Rows of one moment share the
    // same double, so exact comparison blanks the repeats.
    double last = -1.0;
    for (const auto& rw : rows) {
      const std::string time = rw.seconds == last ? "" : fmt_seconds(rw.seconds);
      last = rw.seconds;
      std::printf("  %-9s  %s%s\n", time.c_str(), pad(rw.played, 38).c_str(), rw.decoded.c_str());
    }
    const std::string keys = dtmf_keys(r, false);  // those played after the caller ID
    const bool keys_match = keys == s.call.dtmf;
    std::printf("\n  caller ID: %s\n", cid_match ? "decoded exactly as sent" : (messages ? "differs from what was sent" : "not decoded"));
    std::printf("  keys: played \"%s\", decoded \"%s\": %s\n", s.call.dtmf.c_str(), keys.c_str(),
                keys_match ? "the same" : "different");
    if (s.keep) std::printf("  levelled copy: %s\n", options.output_path.c_str());
    if (report) std::printf("  report: %s\n", report->page_path(0).c_str());
    // This form throws on failure, so a folder that cannot be removed also makes the demo return
    // 1.
    if (!s.keep) fs::remove_all(dir);
    return cid_match && keys_match ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessic-vtool demo: %s\n", e.what());
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the handler.
    if (!dir.empty() && !s.keep) fs::remove_all(dir, ec);
    return 1;
  }
}

}  // namespace tessic::cli
