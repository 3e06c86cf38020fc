/*
 * Finds a message whose start is uncertain by parsing at offset 0 and then at each later plausible
 * type byte.
 */
#include "host/callerid/cid_message_recovery.h"

#include "host/callerid/cid_message_parser.h"

namespace tessic::callerid {
namespace {

bool valid(const cid_message& m) { return m.status == parse_status::ok || m.status == parse_status::trailing_bytes; }

}  // namespace

message_span locate_cid_message(std::span<const uint8_t> received) {
  const cid_message first = parse_cid_message(received);
  if (valid(first) || received.size() < 2) return {0, first.bytes.size()};
  // Type, length and checksum bytes are the least a message has, so with 5 bytes the last start
  // tried is 2.
  for (std::size_t at = 1; at + 3 <= received.size(); ++at) {
    if (message_type_name(received[at]).empty()) continue;
    const cid_message m = parse_cid_message(received.subspan(at));
    if (valid(m)) return {at, m.bytes.size()};
  }
  return {0, first.bytes.size()};
}

}  // namespace tessic::callerid
