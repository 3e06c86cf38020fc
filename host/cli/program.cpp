/*
 * Registers the four commands on one CLI11 app, parses the arguments and turns the outcome into an
 * exit status.
 */
#include "host/cli/program.h"

#include "host/cli/analyze_command.h"
#include "host/cli/demo_command.h"
#include "host/cli/listen_command.h"
#include "host/cli/synth_command.h"

#include <CLI/CLI.hpp>

#include <string>

#ifndef TESSIC_VERSION
#define TESSIC_VERSION "unknown"
#endif

namespace tessic::cli {

int run_program(int argc, const char* const* argv) {
  CLI::App app{"tessic-vtool: caller ID, DTMF keys and levelled audio from telephone-line recordings",
               "tessic-vtool"};
  app.set_version_flag("--version", std::string("tessic-vtool ") + TESSIC_VERSION);
  app.require_subcommand(1);
  int exit_status = 0;
  analyze_settings analyze;
  add_analyze_command(app, analyze, exit_status);
  synth_settings synth;
  add_synth_command(app, synth, exit_status);
  demo_settings demo;
  add_demo_command(app, demo, exit_status);
  listen_settings listen;
  add_listen_command(app, listen, exit_status);
  try {
    // Parsing also runs the callback of the chosen command, which sets exit_status. The settings
    // above are handed over by reference, so they must live until parse returns.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version exit 0; every usage error exits 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return exit_status;
}

}  // namespace tessic::cli
