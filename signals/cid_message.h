// Caller-ID messages built from parts, and their framing into bits. The
// format (types, parameter codes, checksum) is cid_format.h's.
#pragma once

#include "signals/cid_format.h"
#include "signals/signal.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessic::synth {

using cid_format::kParamDateTime;
using cid_format::kParamName;
using cid_format::kParamNameAbsence;
using cid_format::kParamNumber;
using cid_format::kParamNumberAbsence;

// Two's complement of the byte sum.
uint8_t cid_checksum(std::span<const uint8_t> bytes);
// True when the bytes (type through checksum) sum to 0 mod 256.
bool cid_checksum_ok(std::span<const uint8_t> message);

// SDMF: date and time as 8 digits MMDDhhmm, then the number (or "O" / "P"
// for out of area / private). Throws std::invalid_argument when the body
// exceeds 255 bytes or the date is not 8 characters.
std::vector<uint8_t> sdmf_message(std::string_view date_time, std::string_view number);

// MDMF, parameters in the order added.
class mdmf_message {
 public:
  mdmf_message& date_time(std::string_view mmddhhmm) { return param(kParamDateTime, mmddhhmm); }
  mdmf_message& number(std::string_view digits) { return param(kParamNumber, digits); }
  // 'O' out of area, 'P' private.
  mdmf_message& number_absence(char reason) { return param(kParamNumberAbsence, std::string_view(&reason, 1)); }
  mdmf_message& name(std::string_view text) { return param(kParamName, text); }
  mdmf_message& name_absence(char reason) { return param(kParamNameAbsence, std::string_view(&reason, 1)); }
  // Any parameter; throws std::invalid_argument beyond 255 bytes.
  mdmf_message& param(uint8_t type, std::string_view value);

  // Type, length, parameters, checksum. Throws std::invalid_argument when
  // the body exceeds 255 bytes.
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint8_t> body_;
};

// A random message for quality runs: a date and ten digits, and for MDMF a
// 15-character name, all drawn from rng (so a seed gives the same corpus).
std::vector<uint8_t> random_cid_message(noise_source& rng, bool sdmf);

// Bit layout of a caller-ID burst (1 = mark, 0 = space).
struct cid_framing {
  int seizure_bits = 300;   // alternating 0, 1, 0, 1, ...
  int mark_bits = 180;      // mark before the first character
  int extra_mark_bits = 0;  // idle mark between characters
  int trailing_mark_bits = 0;
};

// Each byte as a start bit 0, eight data bits least significant first and a
// stop bit 1, followed by extra_mark_bits of mark (none after the last).
std::vector<uint8_t> frame_characters(std::span<const uint8_t> bytes, int extra_mark_bits = 0);
// Seizure, mark, the framed message, trailing mark.
std::vector<uint8_t> cid_bits(std::span<const uint8_t> message, const cid_framing& f = {});

}  // namespace tessic::synth
