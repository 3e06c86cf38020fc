// tessic-vtool synth: writes a test call and its events file.
#pragma once

#include "host/audio/audio_file.h"
#include "host/cli/synthesised_call.h"

#include <CLI/CLI.hpp>

#include <string>

namespace tessic::cli {

struct synth_settings {
  std::string output;
  std::string events_output;  // empty: the output with the extension ".events"
  std::string standard = "bell202";
  std::string encoding = "pcm16";
  call_settings call;
  double snr_db = 0.0;
  bool with_noise = false;
  bool overwrite = false;
};

// Adds the call options (standard, number, name, keys, levels, noise) to a
// command; shared by synth and demo.
void add_call_options(CLI::App& cmd, call_settings& call, std::string& standard, double& snr_db);
// The standard's option value as the modulator's; throws std::invalid_argument.
synth::fsk_standard parse_standard(const std::string& name);
// The --standard value on a call: an FSK standard, or dtmf for DTMF caller ID.
void apply_standard(const std::string& name, call_settings& call);

void add_synth_command(CLI::App& app, synth_settings& settings, int& exit_status);
int run_synth(synth_settings settings);

// Writes audio and events, each whole or not at all, under the rules (the
// events file is never the audio file, by any name); returns the events
// file's path. Throws audio_error or std::runtime_error. Without rules,
// existing files are replaced (a folder of the program's own).
std::string write_test_call(const synthesised_call& call, const std::string& audio_path, const std::string& events_path,
                            audio::encoding enc, const files::output_rules& rules);
std::string write_test_call(const synthesised_call& call, const std::string& audio_path, const std::string& events_path,
                            audio::encoding enc);

}  // namespace tessic::cli
