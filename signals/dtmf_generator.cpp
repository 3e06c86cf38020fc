/*
 * Turns key characters into pairs of sine tones and maps them to and from numeric codes.
 * dtmf_sequence joins the output of dtmf_key, which finds its two frequencies by the key's row and
 * column in the keypad grid. Both character lookups fold a to d into upper case first.
 */
#include "signals/dtmf_generator.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace tessic::synth {
namespace {

constexpr double kRows[4] = {697.0, 770.0, 852.0, 941.0};
constexpr double kCols[4] = {1209.0, 1336.0, 1477.0, 1633.0};
constexpr char kPad[4][5] = {"123A", "456B", "789C", "*0#D"};
// Key codes in the order of the characters of kCodeChars.
constexpr char kCodeChars[] = "0123456789ABCD*#";

std::size_t ms_to_samples(double ms) { return static_cast<std::size_t>(std::lround(ms * kSampleRate / 1000.0)); }

}  // namespace

std::optional<dtmf_pair> dtmf_frequencies(char key) {
  if (key >= 'a' && key <= 'd') key = static_cast<char>(key - 'a' + 'A');
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (kPad[r][c] == key) return dtmf_pair{kRows[r], kCols[c]};
  return std::nullopt;
}

int dtmf_key_code(char key) {
  if (key >= 'a' && key <= 'd') key = static_cast<char>(key - 'a' + 'A');
  // Stopping at 16 keeps the terminating zero of kCodeChars from matching as a key.
  for (int i = 0; i < 16; ++i)
    if (kCodeChars[i] == key) return i;
  return -1;
}

char dtmf_key_char(int code) { return code >= 0 && code < 16 ? kCodeChars[code] : '?'; }

signal dtmf_key(char key, const dtmf_params& p) {
  const auto f = dtmf_frequencies(key);
  if (!f) throw std::invalid_argument(std::string("not a DTMF key: '") + key + "'");
  const std::size_t n = ms_to_samples(p.tone_ms);
  // Twist lowers the row tone only: with dbm0 -10 and twist 4 the row is at -14 and the column
  // stays at -10.
  signal s = tone(f->row_hz * (1.0 + p.freq_dev), p.dbm0 - p.twist_db, n);
  mix(s, tone(f->col_hz * (1.0 + p.freq_dev), p.dbm0, n));
  append(s, silence(ms_to_samples(p.pause_ms)));
  return s;
}

signal dtmf_sequence(std::string_view keys, const dtmf_params& p) {
  signal s;
  for (char k : keys) append(s, dtmf_key(k, p));
  return s;
}

}  // namespace tessic::synth
