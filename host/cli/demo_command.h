// tessic-vtool demo: synthesises a short call into a temporary folder,
// analyses it and shows what was played beside what was decoded.
#pragma once

#include "host/cli/synthesised_call.h"

#include <CLI/CLI.hpp>

#include <string>

namespace tessic::cli {

struct demo_settings {
  call_settings call;
  std::string standard = "bell202";
  double snr_db = 0.0;
  bool keep = false;
  std::string report;  // HTML page of the call; empty: none
  bool overwrite = false;
};

void add_demo_command(CLI::App& app, demo_settings& settings, int& exit_status);
// 0 when the caller ID and the keys came back as played, 1 otherwise.
int run_demo(demo_settings settings, bool with_noise);

}  // namespace tessic::cli
