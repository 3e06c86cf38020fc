#include "host/callerid/cid_message_assembler.h"

namespace tessic::callerid {
namespace {

bool complete(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes.size() >= static_cast<std::size_t>(bytes[1]) + 3;
}

}  // namespace

void cid_message_assembler::carrier(std::size_t block) {
  if (is_open_) done_.push_back(std::move(open_));
  open_ = grouped_message{};
  open_.carrier_block = block;
  open_.end_block = block;
  is_open_ = true;
}

void cid_message_assembler::byte(uint8_t value, std::size_t block) {
  if (!is_open_) {
    ++stray_;
  } else if (complete(open_.bytes)) {
    ++open_.discarded;
  } else {
    open_.bytes.push_back(value);
    open_.end_block = block;
  }
}

std::vector<grouped_message> cid_message_assembler::finish() {
  if (is_open_) done_.push_back(std::move(open_));
  is_open_ = false;
  open_ = grouped_message{};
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
