// tessic-vtool: command-line host of the tessic_vtool library.
#include "host/cli/analyze_command.h"
#include "host/cli/demo_command.h"
#include "host/cli/listen_command.h"
#include "host/cli/standard_output.h"
#include "host/cli/synth_command.h"

#include <CLI/CLI.hpp>

#ifndef TESSIC_VERSION
#define TESSIC_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  CLI::App app{"tessic-vtool: caller ID, DTMF keys and levelled audio from telephone-line recordings",
               "tessic-vtool"};
  app.set_version_flag("--version", std::string("tessic-vtool ") + TESSIC_VERSION);
  app.require_subcommand(1);
  int exit_status = 0;
  tessic::cli::analyze_settings analyze;
  tessic::cli::add_analyze_command(app, analyze, exit_status);
  tessic::cli::synth_settings synth;
  tessic::cli::add_synth_command(app, synth, exit_status);
  tessic::cli::demo_settings demo;
  tessic::cli::add_demo_command(app, demo, exit_status);
  tessic::cli::listen_settings listen;
  tessic::cli::add_listen_command(app, listen, exit_status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version exit 0; every usage error exits 2.
    return tessic::cli::close_standard_output(app.exit(e) == 0 ? 0 : 2);
  }
  return tessic::cli::close_standard_output(exit_status);
}
