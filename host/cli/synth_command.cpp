#include "host/cli/synth_command.h"

#include "host/cli/interrupt_cleanup.h"
#include "host/cli/option_checks.h"
#include "host/cli/terminal_name.h"
#include "host/files/output_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace tessic::cli {
namespace {

namespace fs = std::filesystem;

// The names must match the IsMember list of --encoding: run_synth looks them up with at, which
// throws for a name that is missing here.
const std::map<std::string, audio::encoding> kEncodings{
    {"pcm16", audio::encoding::wav_pcm16}, {"alaw", audio::encoding::wav_alaw}, {"ulaw", audio::encoding::wav_ulaw},
    {"flac", audio::encoding::flac},       {"aiff", audio::encoding::aiff_pcm16}};

}  // namespace

synth::fsk_standard parse_standard(const std::string& name) {
  if (name == "bell202") return synth::fsk_standard::bell202;
  if (name == "v23") return synth::fsk_standard::v23;
  throw std::invalid_argument("unknown standard '" + name + "' (bell202 or v23)");
}

// "dtmf" is no FSK standard and parse_standard would throw on it, so it is sorted out first;
// call.standard then keeps its earlier value.
void apply_standard(const std::string& name, call_settings& call) {
  call.dtmf_caller_id = name == "dtmf";
  if (!call.dtmf_caller_id) call.standard = parse_standard(name);
}

// Options write straight into c, standard and snr_db, so these must outlive the parse.
// capture_default_str reads their values at this moment for the help text, so defaults have to be
// set before the call.
void add_call_options(CLI::App& cmd, call_settings& c, std::string& standard, double& snr_db) {
  cmd.add_option("--standard", standard,
                 "Caller ID: FSK bell202 (1200/2200 Hz) or v23 (1300/2100 Hz) after the first ring, or dtmf keys "
                 "before it")
      ->check(CLI::IsMember({"bell202", "v23", "dtmf"}))
      ->capture_default_str();
  cmd.add_option("--cid-variant", c.dtmf_cid_variant,
                 "DTMF caller ID: a (A number C), d (D number C) or danish (A number #; D1#, D2#, D3#)")
      ->check(CLI::IsMember({"a", "d", "danish"}))
      ->capture_default_str();
  cmd.add_option("--number", c.number, "Calling number, or O (unavailable) or P (private); I (international) for danish")
      ->capture_default_str();
  cmd.add_option("--name", c.name, "Calling name, Latin-1 characters (not sent with --sdmf)")->capture_default_str();
  cmd.add_option("--datetime", c.datetime, "Date and time MMDDHHMM (default: now)");
  cmd.add_flag("--sdmf", c.sdmf, "Single data message (date/time and number) instead of MDMF");
  cmd.add_option("--dtmf", c.dtmf, "Keys pressed after the handset is lifted, such as 123#")->capture_default_str();
  cmd.add_option("--tone-ms", c.tone_ms, "Duration of each key's tone")->check(finite_number())->check(CLI::Range(1.0, 10000.0))
      ->capture_default_str();
  cmd.add_option("--pause-ms", c.pause_ms, "Silence after each key")->check(finite_number())->check(CLI::Range(0.0, 10000.0))
      ->capture_default_str();
  cmd.add_option("--level", c.fsk_dbm0, "Caller-ID burst level in dBm0")->check(finite_number())->check(CLI::Range(-60.0, 3.0))
      ->capture_default_str();
  cmd.add_option("--dtmf-level", c.dtmf_dbm0, "DTMF level per tone in dBm0")->check(finite_number())->check(CLI::Range(-60.0, 0.0))
      ->capture_default_str();
  cmd.add_option("--snr", snr_db, "White noise over the call at this SNR in dB against the burst (default: none)")
      ->check(finite_number());
  cmd.add_option("--seed", c.seed, "Seed of the noise")->capture_default_str();
}

std::string write_test_call(const synthesised_call& call, const std::string& audio_path, const std::string& events_path,
                            audio::encoding enc, const files::output_rules& rules) {
  // Both names are checked before either file is written, so that a refused
  // events file does not leave the audio behind.
  for (const auto& p : {audio_path, events_path})
    if (const std::string why = files::refusal(p, rules); !why.empty()) throw std::runtime_error(p + ": " + why);
  // Two different names can lead to one file, so identities are compared, not names. When the
  // audio path has no identity, the test is skipped, and the protect call below covers the case
  // after the audio is written.
  const auto audio_id = files::identify(audio_path);
  if (audio_id && audio_id == files::identify(events_path))
    throw std::runtime_error(events_path + ": is the same file as the audio " + audio_path);
  audio::write_audio(audio_path, call.pcm, audio::kLineRate, 1, enc, rules);
  // The events file may not be the audio just written, whatever name leads to it.
  files::output_rules events_rules = rules;
  // Done on a copy and only for the events file; the audio itself was written under the caller's
  // rules.
  events_rules.protect(audio_path);
  try {
    // Only the audio's file name goes into the events text: for "out/call.wav" that is "call.wav",
    // without the directory.
    files::write_file(events_path, events_file_text(call, fs::path(audio_path).filename().string()), events_rules);
  } catch (const files::file_error& e) {
    throw std::runtime_error(events_path + ": cannot write the events file: " + e.what());
  }
  return events_path;
}

std::string write_test_call(const synthesised_call& call, const std::string& audio_path, const std::string& events_path,
                            audio::encoding enc) {
  // This overload replaces existing files without asking; callers that must respect them pass
  // their own rules.
  files::output_rules replace;
  replace.overwrite = true;
  return write_test_call(call, audio_path, events_path, enc, replace);
}

void add_synth_command(CLI::App& app, synth_settings& s, int& exit_status) {
  CLI::App* cmd = app.add_subcommand("synth", "Write a test call: caller-ID burst, DTMF keys, and its events file");
  cmd->add_option("-o,--output", s.output, "Audio file to write")->required()->check(non_empty("a file name"));
  cmd->add_option("--events", s.events_output, "Events file to write (default: beside the audio, .events)")
      ->check(non_empty("a file name"));
  cmd->add_flag("--overwrite", s.overwrite, "Replace the audio and events files when they exist (replaced whole)");
  cmd->add_option("--encoding", s.encoding, "pcm16, alaw, ulaw (WAV), flac or aiff; always 8000 Hz mono")
      ->check(CLI::IsMember({"pcm16", "alaw", "ulaw", "flac", "aiff"}))
      ->capture_default_str();
  CLI::Option* snr = nullptr;
  add_call_options(*cmd, s.call, s.standard, s.snr_db);
  snr = cmd->get_option("--snr");
  // s and exit_status are captured by reference and used when the arguments are parsed, after this
  // function has returned. snr is a copied pointer to an option that the app owns.
  cmd->callback([&s, &exit_status, snr] {
    // Any finite number is a valid ratio, 0 included, so no value of snr_db could mean "no noise";
    // only the option's count tells whether it was given.
    s.with_noise = snr->count() > 0;
    exit_status = run_synth(s);
  });
}

int run_synth(synth_settings s) {
  const interrupt_cleanup on_interrupt;  // a stop signal removes the temporaries
  try {
    apply_standard(s.standard, s.call);
    if (s.with_noise) s.call.snr_db = s.snr_db;
    const synthesised_call call = synthesise_call(s.call);
    const std::string events = s.events_output.empty() ? fs::path(s.output).replace_extension(".events").string()
                                                       : s.events_output;
    if (fs::path(events).lexically_normal() == fs::path(s.output).lexically_normal())
      throw std::invalid_argument(s.output + ": the audio and the events file would be the same file");
    files::output_rules rules;
    rules.overwrite = s.overwrite;
    write_test_call(call, s.output, events, kEncodings.at(s.encoding), rules);
    std::printf("wrote %s (%.2f s, caller ID %.2f-%.2f s, %zu key(s)) and %s\n", terminal_name(s.output).c_str(),
                static_cast<double>(call.pcm.size()) / 8000.0, call.burst_start, call.burst_end, call.keys.size(),
                terminal_name(events).c_str());
    return 0;
  } catch (const audio::audio_error& e) {
    std::fprintf(stderr, "tessic-vtool: %s: %s\n", terminal_name(s.output).c_str(), terminal_name(e.what()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessic-vtool: %s\n", terminal_name(e.what()).c_str());
  }
  return 1;
}

}  // namespace tessic::cli
