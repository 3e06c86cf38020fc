#include "host/cli/program.h"

#include "host/cli/analyze_command.h"
#include "host/cli/demo_command.h"
#include "host/cli/listen_command.h"
#include "host/cli/name_suggestion.h"
#include "host/cli/synth_command.h"
#include "host/cli/terminal_name.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifndef TESSIC_VERSION
#define TESSIC_VERSION "unknown"
#endif

namespace tessic::cli {
namespace {

std::vector<std::string> option_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app.get_options()) {
    for (const auto& n : o->get_lnames()) names.push_back("--" + n);
    for (const auto& n : o->get_snames()) names.push_back("-" + n);
  }
  return names;
}

std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
    for (const auto& alias : sub->get_aliases()) names.push_back(alias);
  }
  return names;
}

std::string suggestion(const std::string& given, const std::vector<std::string>& names) {
  const auto near = closest_name(given, names);
  return near ? " (did you mean '" + *near + "'?)" : std::string();
}

// A word no option or command takes, in our own wording: what it was, what
// it may have meant, where the right ones are listed.
void report_extras(const CLI::App& app, const CLI::App& command, const std::vector<std::string>& extras) {
  const bool top = &command == &app;
  const std::string who = top ? "tessic-vtool" : "tessic-vtool " + command.get_name();
  bool after_unknown_option = false;
  for (const auto& word : extras) {
    const bool value_of_unknown = after_unknown_option;
    after_unknown_option = false;
    if (word.size() > 1 && word[0] == '-') {
      after_unknown_option = word.find('=') == std::string::npos;
      const std::string name = word.substr(0, word.find('='));
      std::fprintf(stderr, "%s: unknown option '%s'%s\n", who.c_str(), terminal_name(name).c_str(),
                   suggestion(name, option_names(command)).c_str());
    } else if (value_of_unknown) {
      continue;  // most likely the unknown option's value
    } else if (top) {
      std::fprintf(stderr, "%s: unknown subcommand '%s'%s\n", who.c_str(), terminal_name(word).c_str(),
                   suggestion(word, command_names(app)).c_str());
    } else {
      std::fprintf(stderr, "%s: unexpected argument '%s'\n", who.c_str(), terminal_name(word).c_str());
    }
  }
  std::fprintf(stderr, "'%s --help' lists the %s.\n", who.c_str(), top ? "subcommands" : "options");
}

}  // namespace

int run_program(int argc, const char* const* argv) {
  CLI::App app{"tessic-vtool: caller ID, DTMF keys and levelled audio from telephone-line recordings",
               "tessic-vtool"};
  app.set_version_flag("--version", std::string("tessic-vtool ") + TESSIC_VERSION);
  app.require_subcommand(1);
  int exit_status = 0;
  analyze_settings analyze;
  add_analyze_command(app, analyze, exit_status);
  // The program's own spelling in its help, as users type it.
  app.get_subcommand("analyze")->alias("analyse");
  synth_settings synth;
  add_synth_command(app, synth, exit_status);
  demo_settings demo;
  add_demo_command(app, demo, exit_status);
  listen_settings listen;
  add_listen_command(app, listen, exit_status);
  app.get_subcommand("listen")->footer(
      "Capture devices: 'arecord -l' (card N, device M is hw:N,M). As a service: the systemd unit\n"
      "tessic-vtool-listen@.service, one instance per device (man tessic-vtool-listen).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError&) {
    const auto parsed = app.get_subcommands();
    const CLI::App& command = parsed.empty() ? app : *parsed.back();
    auto extras = command.remaining(false);
    if (extras.empty()) extras = app.remaining(true);
    report_extras(app, command, extras);
    return 2;
  } catch (const CLI::RequiredError& e) {
    if (!app.get_subcommands().empty()) return app.exit(e) == 0 ? 0 : 2;
    // No command: a word that names none, an option the program has not,
    // or nothing at all.
    std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    const auto command_word = std::find_if(words.begin(), words.end(), [](const std::string& w) { return w[0] != '-'; });
    if (command_word != words.end()) words = {*command_word};
    if (!words.empty()) {
      report_extras(app, app, words);
      return 2;
    }
    std::fprintf(stderr, "tessic-vtool: a subcommand is required: analyze, listen, synth or demo.\n"
                         "'tessic-vtool --help' lists them.\n");
    return 2;
  } catch (const CLI::ParseError& e) {
    // Help and version exit 0; every usage error exits 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return exit_status;
}

}  // namespace tessic::cli
