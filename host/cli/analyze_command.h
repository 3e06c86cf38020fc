// tessic-vtool analyze: many recordings, analysed in parallel, reported in
// input order.
#pragma once

#include "host/cli/input_list.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace tessic::cli {

struct analyze_settings {
  std::vector<std::string> files;
  bool json = false;
  std::string events_file;
  std::vector<std::string> event_options;
  std::string out_dir;
  bool overwrite = false;  // levelled copies may replace files in out_dir
  bool no_agc = false;
  bool mask_dtmf = false;  // silence the keys in the levelled copies
  unsigned jobs = 0;  // 0: all cores
  std::string files_from;  // a list of names, one a line ("-": standard input)
  raw_options raw;         // headerless input
  std::string report;  // HTML report: a page, or a folder of pages with an index
};

// Registers the subcommand; its callback stores the exit status.
void add_analyze_command(CLI::App& app, analyze_settings& settings, int& exit_status);

// Runs it: 0 when every file was analysed, 1 when an input was bad, 2 for a
// bad --event value.
int run_analyze(const analyze_settings& settings);

}  // namespace tessic::cli
