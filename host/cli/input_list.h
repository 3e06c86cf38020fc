// What analyze reads besides the names on its command line: a list of names
// (--files-from) and the description of headerless input (--raw, --rate,
// --channels).
#pragma once

#include "host/audio/raw_audio.h"

#include <optional>
#include <string>
#include <vector>

namespace tessic::cli {

// Appends the names in a list file ("-": standard input), one a line; empty
// lines are skipped, a CR before the newline is dropped and so is a UTF-8
// byte-order mark at the start of the list. False with a message on a read
// error.
bool read_name_list(const std::string& list, std::vector<std::string>& names, std::string& error);

struct raw_options {
  std::string format;  // empty: none given
  int rate = 0;        // 0: none given (8000 Hz)
  int channels = 0;    // 0: none given
};

// The headerless format the options describe, nullopt when none is asked for;
// a usage error as text.
struct raw_choice {
  std::optional<audio::raw_format> format;
  std::optional<std::string> error;
};
raw_choice resolve_raw_options(const raw_options& o);

// The events file that belongs to an input when no --events is given: the
// input's name with the extension .events in place of its own ("call.wav":
// "call.events", as synth writes it), when that is there; "" when it is not,
// and for standard input.
std::string events_beside(const std::string& input);

// A usage error in the list of inputs (standard input named twice, or more
// than one of an input, the list and the events file), if any.
std::optional<std::string> check_inputs(const std::vector<std::string>& names, const std::string& list,
                                        const std::string& events = "");

// A usage error when standard input is a terminal and one of the names, the
// list or the events file is "-": nobody types audio or a list of files at a
// keyboard, and the read would wait there without a word.
std::optional<std::string> check_terminal_input(const std::vector<std::string>& names, const std::string& list,
                                                const std::string& events);

}  // namespace tessic::cli
