// Finds the caller-ID message among the bytes that one carrier brought.
//
// A short dropout or a phase jump in the mark before the data makes a decoder
// frame a stray character (often 0xff) in front of the real message. When the
// bytes from the first one do not form a valid message, each later start whose
// type byte is a caller-ID message type and whose length and checksum hold is
// tried in turn; the first such message is the one meant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessic::callerid {

struct message_span {
  std::size_t offset = 0;  // bytes skipped before the message's type byte
  std::size_t length = 0;  // the message's bytes, type through checksum (or as many as came)
};

// Where the message lies in the bytes. When no start gives a valid message,
// the span is the one a parse from the first byte takes (offset 0), so that
// the verdict of that parse stands. Pure: depends on the bytes only.
message_span locate_cid_message(std::span<const uint8_t> received);

}  // namespace tessic::callerid
