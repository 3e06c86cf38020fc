// Standard output carries the results: a write to it that fails (a full
// disk, a closed pipe, /dev/full) must not end in a success status.
#pragma once

namespace tessic::cli {

// Flushes standard output; on failure remembers why (for the final message).
// Returns whether it is still fine.
bool flush_standard_output();

// Flushes and closes standard output at the end of the program. Returns
// status when every write to it succeeded; else prints why on standard error
// and returns 1 (or status when that is already an error).
int close_standard_output(int status);

}  // namespace tessic::cli
