/*
 * Collects the bytes after each carrier notice and looks for the message among them only when the
 * group closes, at the next notice or at finish. The bytes and their block numbers grow in step,
 * so the position of a byte also gives its block.
 */
#include "host/callerid/cid_message_assembler.h"

#include "host/callerid/cid_message_recovery.h"

namespace tessic::callerid {

void cid_message_assembler::close() {
  if (!is_open_) return;
  const message_span at = locate_cid_message(received_);
  const auto from = received_.begin() + static_cast<std::ptrdiff_t>(at.offset);
  open_.bytes.assign(from, from + static_cast<std::ptrdiff_t>(at.length));
  open_.skipped = at.offset;
  // With 24 bytes kept, a message of 20 at offset 1 and none beyond the limit, this is 24 - 1 - 20
  // + 0 = 3.
  open_.discarded = received_.size() - at.offset - at.length + beyond_;
  // When no message is found, end_block keeps the carrier block set at the start.
  if (at.length) open_.end_block = received_blocks_[at.offset + at.length - 1];
  done_.push_back(std::move(open_));
  open_ = grouped_message{};
  received_.clear();
  received_blocks_.clear();
  beyond_ = 0;
  is_open_ = false;
}

void cid_message_assembler::carrier(std::size_t block) {
  // Has to come first: it stores the previous group, which the lines below would overwrite.
  close();
  open_.carrier_block = block;
  open_.end_block = block;
  is_open_ = true;
}

void cid_message_assembler::byte(uint8_t value, std::size_t block) {
  if (!is_open_) {
    ++stray_;
  } else if (received_.size() >= kMaxCarrierBytes) {
    ++beyond_;
  } else {
    received_.push_back(value);
    received_blocks_.push_back(block);
  }
}

std::vector<grouped_message> cid_message_assembler::finish() {
  close();
  std::vector<grouped_message> out = std::move(done_);
  done_.clear();
  return out;
}

std::vector<grouped_message> group_cid_reports(std::span<const cid_report> reports) {
  cid_message_assembler a;
  for (const auto& r : reports) {
    if (r.carrier)
      a.carrier(r.block);
    else
      a.byte(r.value, r.block);
  }
  return a.finish();
}

}  // namespace tessic::callerid
