// A synthesised test call: ringing, an on-hook caller-ID burst, the handset
// lifted, DTMF keys, the handset put back; with the line events that go with
// it, for the synth and demo commands.
#pragma once

#include "host/events/line_event_list.h"
#include "signals/fsk_modulator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessic::cli {

struct call_settings {
  synth::fsk_standard standard = synth::fsk_standard::bell202;
  std::string number = "5551234567";
  std::string name = "TESSIC VTOOL";  // UTF-8; sent as Latin-1
  std::string datetime;               // MMDDHHMM; empty: the local time now
  bool sdmf = false;                  // date/time and number only
  std::string dtmf;                   // keys pressed after the handset is lifted
  double tone_ms = 80.0;
  double pause_ms = 80.0;
  double fsk_dbm0 = -13.0;
  double dtmf_dbm0 = -10.0;
  std::optional<double> snr_db;       // white noise over the whole call, against the burst's power
  uint64_t seed = 1;
  // Caller ID as DTMF keys before the first ring instead of an FSK burst
  // after it: variant "a" (A number C), "d" (D number C) or "danish" (A
  // number #, absence D1# / D2# / D3#).
  bool dtmf_caller_id = false;
  std::string dtmf_cid_variant = "a";
};

struct played_key {
  double seconds;  // start of the tone
  char key;
};

struct synthesised_call {
  std::vector<int16_t> pcm;  // 8000 Hz
  std::vector<events::line_event> events;
  std::vector<uint8_t> message;  // the FSK caller-ID message sent, type through checksum
  std::string cid_keys;          // the DTMF caller ID sent, as keys
  double burst_start = 0.0;
  double burst_end = 0.0;
  std::vector<played_key> keys;
};

// Throws std::invalid_argument for settings that make no call (a bad key, a
// name outside Latin-1, a date/time that is not 8 digits...).
synthesised_call synthesise_call(const call_settings& s);

// The keys of a DTMF caller ID for a number (digits), or for O (unavailable),
// P (private) or, in the Danish variant, I (international). Throws
// std::invalid_argument for another variant or a number it cannot send.
std::string dtmf_cid_keys(const std::string& variant, const std::string& number);

// The events file for analyze --events.
std::string events_file_text(const synthesised_call& call, const std::string& audio_name);

// The local time as MMDDHHMM: the message's date and time unless given.
std::string local_datetime_now();

}  // namespace tessic::cli
