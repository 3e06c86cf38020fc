// Caller-ID messages of a live line, handed on the moment they are complete:
// a message starts at a carrier notice and is complete when its length byte
// is satisfied (type, length L, L bytes, checksum) and its checksum holds. A
// valid message that starts later, behind stray bytes (see
// host/callerid/cid_message_recovery.h), is handed on at its checksum too,
// with the bytes before it skipped. Anything else (cut short, a wrong
// checksum) is handed on, as the whole-file grouping finds it, when the next
// carrier notice comes, when no byte has come for a while, or at the end.
// Holds the bytes of one carrier at most (kMaxCarrierBytes), so a line that
// runs for months uses no more memory than one that runs for a minute.
#pragma once

#include "host/callerid/grouped_message.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessic::line {

class live_cid_assembler {
 public:
  // Blocks without a byte after which an incomplete message is given up: 0.5 s,
  // far longer than a byte takes at 1200 bit/s (about 8 ms).
  static constexpr std::size_t kQuietBlocks = 25;
  // Blocks after which a carrier no byte has followed is closed when empty
  // carriers are kept: 3 s, far past the seizure and mark before a first byte.
  static constexpr std::size_t kEmptyQuietBlocks = 150;

  // With keep_empty, a carrier no byte followed is handed on too, as a
  // message without bytes (the whole-file timeline shows it).
  explicit live_cid_assembler(bool keep_empty = false) : keep_empty_(keep_empty) {}

  // Each call appends the messages it closes to out.
  void carrier(std::size_t block, std::vector<callerid::grouped_message>& out);
  void byte(uint8_t value, std::size_t block, std::vector<callerid::grouped_message>& out);
  // Called once per block: gives up an incomplete message that has gone quiet.
  void tick(std::size_t block, std::vector<callerid::grouped_message>& out);
  void finish(std::vector<callerid::grouped_message>& out);

  std::size_t carriers() const { return carriers_; }
  std::size_t stray_bytes() const { return stray_; }        // before any carrier notice
  std::size_t extra_bytes() const { return extra_; }        // after a complete message
  std::size_t empty_carriers() const { return empty_; }     // notices no byte followed
  // The carrier block of the message still open, if any.
  std::optional<std::size_t> open_block() const {
    return state_ == state::open ? std::optional<std::size_t>(open_.carrier_block) : std::nullopt;
  }

 private:
  void close(std::vector<callerid::grouped_message>& out);

  bool complete_valid(std::vector<callerid::grouped_message>& out);

  bool keep_empty_;
  enum class state { none, open, complete } state_ = state::none;
  callerid::grouped_message open_;
  std::vector<uint8_t> received_;          // the open carrier's bytes
  std::vector<std::size_t> received_at_;   // the block of each
  std::vector<unsigned> sums_;             // sums_[i]: sum of the first i bytes
  std::size_t carriers_ = 0;
  std::size_t stray_ = 0;
  std::size_t extra_ = 0;
  std::size_t empty_ = 0;
};

}  // namespace tessic::line
