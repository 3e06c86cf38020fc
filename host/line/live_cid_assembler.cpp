#include "host/line/live_cid_assembler.h"

#include "host/callerid/cid_message_parser.h"
#include "host/callerid/cid_message_recovery.h"

#include <span>

namespace tessic::line {
namespace {

bool valid(std::span<const uint8_t> bytes) {
  const auto s = callerid::parse_cid_message(bytes).status;
  return s == callerid::parse_status::ok;
}

}  // namespace

void live_cid_assembler::close(std::vector<callerid::grouped_message>& out) {
  if (state_ == state::open) {
    if (received_.empty()) {
      ++empty_;
      if (keep_empty_) out.push_back(std::move(open_));
    } else {
      const callerid::message_span at = callerid::locate_cid_message(received_);
      const auto from = received_.begin() + static_cast<std::ptrdiff_t>(at.offset);
      open_.bytes.assign(from, from + static_cast<std::ptrdiff_t>(at.length));
      open_.skipped = at.offset;
      open_.discarded = received_.size() - at.offset - at.length;
      extra_ += open_.discarded;
      if (at.length) open_.end_block = received_at_[at.offset + at.length - 1];
      out.push_back(std::move(open_));
    }
  }
  open_ = {};
  received_.clear();
  received_at_.clear();
  sums_.clear();
  state_ = state::none;
}

// The earliest message among the bytes so far, as the whole-file grouping
// would find it, handed on as soon as no earlier start can still become one:
// the first byte's message when its checksum holds, or a later start whose
// type byte is a caller-ID type and that is a valid message (stray bytes
// before it). A start is undecided while its
// length runs past the bytes there are; the checksum is tested on running
// sums, the layout only then.
bool live_cid_assembler::complete_valid(std::vector<callerid::grouped_message>& out) {
  const std::size_t n = received_.size();
  for (std::size_t at = 0; at < n; ++at) {
    const bool known = !callerid::message_type_name(received_[at]).empty();
    if (at > 0 && !known) continue;
    if (at + 1 >= n) return false;  // its length is still to come
    const std::size_t end = at + static_cast<std::size_t>(received_[at + 1]) + 3;
    if (end > n) {
      if (known) return false;  // undecided: a later start must wait
      continue;                 // a first byte of no type can never be a message
    }
    if (((sums_[end] - sums_[at]) & 0xFFu) != 0) continue;
    const auto message = std::span<const uint8_t>(received_).subspan(at, end - at);
    // The first start is the message once its checksum holds (its verdict
    // is the parser's); a later one must be a valid message.
    if (at > 0 && !valid(message)) continue;
    open_.bytes.assign(message.begin(), message.end());
    open_.skipped = at;
    open_.end_block = received_at_[end - 1];
    extra_ += n - end;
    out.push_back(open_);
    return true;
  }
  return false;
}

void live_cid_assembler::carrier(std::size_t block, std::vector<callerid::grouped_message>& out) {
  close(out);
  ++carriers_;
  open_.carrier_block = block;
  open_.end_block = block;
  state_ = state::open;
}

void live_cid_assembler::byte(uint8_t value, std::size_t block, std::vector<callerid::grouped_message>& out) {
  if (state_ == state::none) {
    ++stray_;
    return;
  }
  if (state_ == state::complete || received_.size() >= callerid::kMaxCarrierBytes) {
    ++extra_;
    return;
  }
  if (sums_.empty()) sums_.push_back(0);
  received_.push_back(value);
  received_at_.push_back(block);
  sums_.push_back(sums_.back() + value);
  open_.end_block = block;
  if (complete_valid(out)) {
    open_ = {};
    received_.clear();
    received_at_.clear();
    sums_.clear();
    state_ = state::complete;
  }
}

void live_cid_assembler::tick(std::size_t block, std::vector<callerid::grouped_message>& out) {
  if (state_ != state::open) return;
  if (received_.empty() ? keep_empty_ && block > open_.carrier_block + kEmptyQuietBlocks
                        : block > open_.end_block + kQuietBlocks)
    close(out);
}

void live_cid_assembler::finish(std::vector<callerid::grouped_message>& out) { close(out); }

}  // namespace tessic::line
