// The command line on argument lists, without running a command: usage
// errors exit 2 with a message, help and version exit 0.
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
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    const run_result r = run(c.args);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "-> " << r.err;
  }
}

TEST(Arguments, HelpAndVersionExitZero) {
  const run_result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the very start, so this checks how the line begins:
  // any text before the name gives npos instead of 0.
  EXPECT_EQ(version.out.rfind("tessic-vtool ", 0), 0u) << version.out;
  for (const char* command : {"analyze", "synth", "demo", "listen"}) {
    const run_result help = run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace tessic::cli
