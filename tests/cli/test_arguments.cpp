// The command line on argument lists, without running a command: usage
// errors exit 2 with a message, help and version exit 0.
#include "host/cli/name_suggestion.h"
#include "host/cli/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessic::cli {
namespace {

// Hands argument lists to run_program inside the test process and checks the exit status and what
// reaches the two standard streams. run puts the program name in front, captures both streams
// around the call and returns their text with the status. The two tests take their lists through
// it: one a table of usage errors, the other the version and the help of four commands. No child
// process is started, so whatever run_program does happens in the test itself.
struct run_result {
  int status;
  std::string out, err;
};

run_result run(std::vector<const char*> args) {
  // By convention argv[0] is the program's name and is not read as an argument, so the list needs
  // one in front; an empty list thus becomes a call with argc 1.
  args.insert(args.begin(), "tessic-vtool");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = run_program(static_cast<int>(args.size()), args.data());
  run_result r{status, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
  return r;
}

TEST(Arguments, UsageErrorsExitTwoWithAMessage) {
  struct Case {
    std::vector<const char*> args;
    const char* message;  // part of what standard error says
  };
  const Case cases[] = {
      {{}, "subcommand"},
      {{"frobnicate"}, "subcommand"},  // no such command
      {{"analyze", "--no-such-option", "a.wav"}, "--no-such-option"},
      {{"analyze", "--jobs", "0", "a.wav"}, "at least 1"},
      {{"analyze", "--jobs", "x", "a.wav"}, "whole number"},
      {{"analyze", "--out-dir", "", "a.wav"}, "not empty"},
      {{"synth", "-o", "", "--level", "-10"}, "not empty"},
      {{"synth", "-o", "x.wav", "--level", "nan"}, "finite"},
      {{"synth", "-o", "x.wav", "--level", "inf"}, "finite"},
      {{"synth", "-o", "x.wav", "--level", "4"}, "--level"},  // above the range
      {{"synth"}, "--output"},                                // required
      {{"analyse", "--jobs", "0", "a.wav"}, "at least 1"},    // the alias reaches analyze's options
      // A missing events file stops everything before any input is read.
      {{"analyze", "--events", "/nonexistent/call.events", "a.wav"}, "/nonexistent/call.events: no such file"},
      // Unknown names: our wording, the nearest right name, where the list
      // is; never CLI11's own message.
      {{"analyze", "--outdir", "d", "a.wav"}, "tessic-vtool analyze: unknown option '--outdir' (did you mean '--out-dir'?)"},
      {{"analyse", "--mask-dmtf", "a.wav"}, "unknown option '--mask-dmtf' (did you mean '--mask-dtmf'?)"},
      {{"analyze", "--rep=x.html", "a.wav"}, "unknown option '--rep' (did you mean '--report'?)"},
      {{"analyze", "--no-such-option", "a.wav"}, "unknown option '--no-such-option'\n'tessic-vtool analyze --help' lists"},
      {{"listen", "--devcie", "hw:0"}, "unknown option '--devcie' (did you mean '--device'?)\n'tessic"},
      {{"synth", "-o", "x.wav", "stray"}, "tessic-vtool synth: unexpected argument 'stray'"},
      {{"analze", "a.wav"}, "tessic-vtool: unknown subcommand 'analze' (did you mean 'analyze'?)"},
      {{"lisen"}, "unknown subcommand 'lisen' (did you mean 'listen'?)"},
      {{"--verison"}, "tessic-vtool: unknown option '--verison' (did you mean '--version'?)"},
      {{"analyze", "--\x1b[2J", "a.wav"}, "unknown option '--\\x1b[2J'"},  // escaped for the terminal
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    const run_result r = run(c.args);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "-> " << r.err;
    EXPECT_EQ(r.err.find("not expected"), std::string::npos) << shown << "-> " << r.err;
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST(Arguments, NearestNameIsSuggestedOnlyWhenClear) {
  const std::vector<std::string> names{"--out-dir", "--overwrite", "--report", "--raw", "--rate", "--json", "--jobs"};
  struct Case {
    const char* given;
    const char* want;  // "" for no suggestion
  };
  const Case cases[] = {
      {"--outdir", "--out-dir"},   // one deletion
      {"--jsno", "--json"},        // neighbours swapped
      {"--rpeort", "--report"},
      {"--repo", "--report"},      // the one name it begins
      {"--rae", ""},               // one edit from --raw and from --rate: no guess
      {"--rat", "--rate"},
      {"--xyzzy", ""},             // near nothing
      {"--o", ""},                 // too short to guess from
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto got = closest_name(c.given, names);
    EXPECT_EQ(got.value_or(""), c.want) << c.given;
  }
  EXPECT_EQ(edit_distance("abc", "acb"), 1u);
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
}

TEST(Arguments, HelpAndVersionExitZero) {
  const run_result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tessic-vtool ", 0), 0u) << version.out;
  for (const char* command : {"analyze", "synth", "demo", "listen"}) {
    const run_result help = run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
  const run_result alias = run({"analyse", "--help"});
  EXPECT_EQ(alias.status, 0);
  EXPECT_NE(alias.out.find("--files-from"), std::string::npos) << alias.out;
  // listen names the way to find a device and to run it as a service.
  const run_result listen = run({"listen", "--help"});
  EXPECT_NE(listen.out.find("arecord -l"), std::string::npos) << listen.out;
  EXPECT_NE(listen.out.find("tessic-vtool-listen@.service"), std::string::npos) << listen.out;
}

}  // namespace
}  // namespace tessic::cli
