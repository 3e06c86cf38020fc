// Groups the caller-ID reports of one line into messages.
//
// A message starts at a carrier notice and takes the bytes that follow it
// until its length byte is satisfied (type, length L, L bytes, checksum). What
// arrives after the checksum, before the next carrier notice, is not part of
// it: a decoder may frame a few more characters from the tail of a loud burst.
// Bytes before the first carrier notice belong to no message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessic::callerid {

struct grouped_message {
  std::size_t carrier_block = 0;  // block of the carrier notice
  std::size_t end_block = 0;      // block of the last byte taken (carrier_block if none)
  std::vector<uint8_t> bytes;     // from the type byte, at most through the checksum
  std::size_t discarded = 0;      // bytes after the checksum, up to the next carrier notice
};

class cid_message_assembler {
 public:
  void carrier(std::size_t block);
  void byte(uint8_t value, std::size_t block);
  // Closes the open message, if any; returns every message so far and starts afresh.
  std::vector<grouped_message> finish();
  // Bytes seen before the first carrier notice.
  std::size_t stray_bytes() const { return stray_; }

 private:
  std::vector<grouped_message> done_;
  grouped_message open_;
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
std::vector<grouped_message> group_cid_reports(std::span<const cid_report> reports);

}  // namespace tessic::callerid
