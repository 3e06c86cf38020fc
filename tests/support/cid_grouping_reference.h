// The grouping of a line's caller-ID reports into messages done on the whole
// sequence at once, as the definition the live assembler
// (host/line/live_cid_assembler.h) is checked against: every byte after a
// carrier notice, up to the next one, is that notice's group. Tests and fuzz
// targets only.
#pragma once

#include "host/callerid/cid_message_recovery.h"
#include "host/callerid/grouped_message.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tessic::callerid {

class cid_message_assembler {
 public:
  void carrier(std::size_t block) {
    close();
    open_.carrier_block = block;
    open_.end_block = block;
    is_open_ = true;
  }
  void byte(uint8_t value, std::size_t block) {
    if (!is_open_) {
      ++stray_;
    } else if (received_.size() >= kMaxCarrierBytes) {
      ++beyond_;
    } else {
      received_.push_back(value);
      received_blocks_.push_back(block);
    }
  }
  // Closes the open message, if any; returns every message so far and starts afresh.
  std::vector<grouped_message> finish() {
    close();
    std::vector<grouped_message> out = std::move(done_);
    done_.clear();
    return out;
  }
  // Bytes seen before the first carrier notice.
  std::size_t stray_bytes() const { return stray_; }

 private:
  void close() {
    if (!is_open_) return;
    const message_span at = locate_cid_message(received_);
    const auto from = received_.begin() + static_cast<std::ptrdiff_t>(at.offset);
    open_.bytes.assign(from, from + static_cast<std::ptrdiff_t>(at.length));
    open_.skipped = at.offset;
    open_.discarded = received_.size() - at.offset - at.length + beyond_;
    if (at.length) open_.end_block = received_blocks_[at.offset + at.length - 1];
    done_.push_back(std::move(open_));
    open_ = grouped_message{};
    received_.clear();
    received_blocks_.clear();
    beyond_ = 0;
    is_open_ = false;
  }

  std::vector<grouped_message> done_;
  grouped_message open_;
  std::vector<uint8_t> received_;
  std::vector<std::size_t> received_blocks_;
  std::size_t beyond_ = 0;  // bytes past kMaxCarrierBytes
  bool is_open_ = false;
  std::size_t stray_ = 0;
};

// One report of the decoder, for the pure form below.
struct cid_report {
  bool carrier = false;  // a carrier notice; otherwise a byte
  uint8_t value = 0;
  std::size_t block = 0;
};

// The same grouping as a pure function of a report sequence.
inline std::vector<grouped_message> group_cid_reports(std::span<const cid_report> reports) {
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
