#include "host/cli/live_cid_assembler.h"

namespace tessic::cli {

void live_cid_assembler::close(std::vector<callerid::grouped_message>& out) {
  if (state_ == state::open) {
    if (open_.bytes.empty())
      ++empty_;
    else
      out.push_back(std::move(open_));
  }
  open_ = {};
  state_ = state::none;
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
  if (state_ == state::complete) {
    ++extra_;
    return;
  }
  open_.bytes.push_back(value);
  open_.end_block = block;
  // Complete at type, length L, L bytes and the checksum.
  if (open_.bytes.size() >= 2 && open_.bytes.size() == static_cast<std::size_t>(open_.bytes[1]) + 3) {
    out.push_back(open_);
    open_.bytes.clear();
    state_ = state::complete;
  }
}

void live_cid_assembler::tick(std::size_t block, std::vector<callerid::grouped_message>& out) {
  if (state_ == state::open && !open_.bytes.empty() && block > open_.end_block + kQuietBlocks) close(out);
}

void live_cid_assembler::finish(std::vector<callerid::grouped_message>& out) { close(out); }

}  // namespace tessic::cli
