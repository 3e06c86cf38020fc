// The command line of tessic-vtool: its commands, options and exit statuses,
// apart from main so that tests can run it on argument lists.
#pragma once

namespace tessic::cli {

// Parses the arguments and runs the command they name. Returns the exit
// status: 0 for help and version, 2 for every usage error (unknown command or
// option, a missing or bad value), else the command's own. Standard output
// stays open (main closes it).
int run_program(int argc, const char* const* argv);

}  // namespace tessic::cli
