// tessic-vtool listen: live lines from a capture device, one tool per line,
// each event written the moment the tool reports it.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace tessic::cli {

struct listen_settings {
  std::string device = "default";
  unsigned lines = 0;             // 0: one line, or one per channel with channels_as_lines
  bool channels_as_lines = false;
  unsigned channels = 0;          // channels to capture; 0: as many as lines
  unsigned rate = 8000;           // asked of the device; another is resampled to 8000 Hz
  unsigned period_ms = 20;
  bool json = false;
  std::string events_from;
  std::vector<std::string> on_caller_id;  // the program and its arguments
  double command_timeout = 60.0;          // seconds
  std::string out_dir;
  bool no_agc = false;
  bool mask_dtmf = false;                 // silence the keys in the levelled copies
  double duration = 0.0;                  // seconds of audio; 0: until stopped
};

void add_listen_command(CLI::App& app, listen_settings& settings, int& exit_status);

// 0 after a stop by signal or at the end of the duration; 1 when the device
// could not be opened or was lost, or the events could not be written; 2 for
// a usage error.
int run_listen(const listen_settings& settings);

}  // namespace tessic::cli
