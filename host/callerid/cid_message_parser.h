// Caller-ID message parser: one on-hook message as the decoder delivers it,
// from the message type byte through the checksum, in the format of
// signals/cid_format.h. L is an unsigned byte (0..255): lengths of 0x80 and
// above are large lengths, never negative ones. The single-data
// message-waiting body is the visual indicator 0x42 0x42 0x42 (on) or
// 0x6F 0x6F 0x6F (off). Every input gives a verdict; nothing is read outside
// the span.
#pragma once

#include "signals/cid_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessic::callerid {

// The message types and parameter codes, as the parser's users name them.
using cid_format::kParamVisualIndicator;
using cid_format::kTypeAdviceOfCharge;
using cid_format::kTypeMdmf;
using cid_format::kTypeMessageWaiting;
using cid_format::kTypeSdmf;
using cid_format::kTypeSdmfMessageWaiting;
using cid_format::kTypeSms;

enum class parse_status {
  ok,
  empty,           // no byte at all
  truncated,       // fewer bytes than the length byte announces (or < 3)
  bad_checksum,    // complete, but the sum is not 0 modulo 256
  unknown_type,    // complete, checksum right, type byte not a caller-ID message
  bad_parameter,   // a parameter runs past the body, or an SDMF body is too short
  trailing_bytes,  // a valid message followed by bytes that are not part of it
};

// Short name of a verdict ("ok", "truncated", ...).
std::string_view status_name(parse_status s);

struct cid_parameter {
  uint8_t type = 0;
  std::vector<uint8_t> value;
};

struct cid_message {
  parse_status status = parse_status::empty;
  uint8_t type = 0;                 // message type byte (valid when bytes is not empty)
  std::size_t declared_length = 0;  // the length byte
  std::vector<uint8_t> bytes;       // the message itself: type through checksum (at most L + 3)
  std::size_t trailing = 0;         // input bytes after the checksum
  bool checksum_ok = false;         // only a complete message can have a right checksum
  // SDMF fields are given as parameters too (date/time 0x01, number 0x02 or
  // reason for absence 0x04; the message-waiting body as visual indicator
  // 0x0B), so both layouts read the same way.
  std::vector<cid_parameter> parameters;

  // First parameter of the given type, if any.
  const cid_parameter* find(uint8_t parameter_type) const;
};

// Parses one message. Pure: depends on the bytes only.
cid_message parse_cid_message(std::span<const uint8_t> bytes);

// Name of a message type ("sdmf", "mdmf", ...) or empty for an unknown one.
std::string_view message_type_name(uint8_t type);

// What a parameter holds, to show it: text (Latin-1 characters) or binary.
enum class parameter_kind { text, absence, indicator, binary };

struct parameter_info {
  std::string_view key;  // field name for output ("datetime", "number", ...); empty if unknown
  parameter_kind kind;
};
parameter_info describe_parameter(uint8_t type);

// A reason for absence: 'O' -> "unavailable", 'P' -> "private"; anything else as text.
std::string absence_reason(std::span<const uint8_t> value);

// A visual indicator: 0xFF or 0x42 0x42 0x42 -> "on", 0x00 or 0x6F 0x6F 0x6F ->
// "off"; anything else as hex.
std::string indicator_state(std::span<const uint8_t> value);

// Lower-case hex of the bytes, separated by single spaces ("80 1a 01").
std::string hex_bytes(std::span<const uint8_t> bytes);

}  // namespace tessic::callerid
