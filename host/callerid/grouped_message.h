// The caller-ID reports of one line grouped into messages (the live
// assembler, host/line/live_cid_assembler.h, groups them as they come).
//
// A carrier notice opens a group that takes every byte up to the next notice.
// The message is found among them (see cid_message_recovery.h): normally it
// starts at the first byte and ends where its length byte says (type, length
// L, L bytes, checksum); bytes a stray character put in front of it are
// skipped. What arrives after the checksum, before the next carrier notice, is
// not part of it: a decoder may frame a few more characters from the tail of a
// loud burst. Bytes before the first carrier notice belong to no message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessic::callerid {

struct grouped_message {
  std::size_t carrier_block = 0;  // block of the carrier notice
  std::size_t end_block = 0;      // block of the last byte taken (carrier_block if none)
  std::vector<uint8_t> bytes;     // from the type byte, at most through the checksum
  std::size_t skipped = 0;        // bytes before the type byte that start no valid message
  std::size_t discarded = 0;      // bytes after the checksum, up to the next carrier notice
};

// Bytes of one carrier kept for the search; further ones are only counted
// (a message is at most 258 bytes, so a start beyond this is not a stray byte).
inline constexpr std::size_t kMaxCarrierBytes = 1024;

}  // namespace tessic::callerid
