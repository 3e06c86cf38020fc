// DTMF key tones for test signals.
#pragma once

#include "signals/signal.h"

#include <optional>
#include <string_view>

namespace tessic::synth {

struct dtmf_pair {
  double row_hz;
  double col_hz;
};

// Frequencies of a key ('0'-'9', 'A'-'D' or 'a'-'d', '*', '#'); nullopt otherwise.
std::optional<dtmf_pair> dtmf_frequencies(char key);
// The library's key code of a key character (0-9, A-D = 10-13, * = 14, # = 15), or -1.
int dtmf_key_code(char key);
// The key character of a key code 0..15, or '?'.
char dtmf_key_char(int code);

struct dtmf_params {
  double dbm0 = -10.0;         // level of the column tone, in dBm0
  double twist_db = 0.0;       // column level minus row level, in dB
  double freq_dev = 0.0;       // relative frequency deviation of both tones (0.015 = +1.5 %)
  double tone_ms = 60.0;       // duration of each key
  double pause_ms = 60.0;      // silence after each key
};

// One key: tone_ms of the two tones (row at dbm0 - twist_db, column at dbm0),
// then pause_ms of silence. Throws std::invalid_argument for an unknown key.
signal dtmf_key(char key, const dtmf_params& p = {});
// A sequence of keys, each followed by its pause.
signal dtmf_sequence(std::string_view keys, const dtmf_params& p = {});

}  // namespace tessic::synth
