// Fuzz target of the caller-ID message parser and the grouping of decoder
// reports into messages, on arbitrary bytes. Besides memory safety it checks
// the verdicts against the layout (type, length, body, checksum), that the
// parser is pure (the message alone parses the same), and that the class and
// the pure form of the grouping agree.
#include "host/callerid/cid_message_assembler.h"
#include "host/callerid/cid_message_parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace tessic::callerid;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "caller-ID check failed: %s\n", what);
  std::abort();
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

bool same_parameters(const cid_message& a, const cid_message& b) {
  if (a.parameters.size() != b.parameters.size()) return false;
  for (std::size_t i = 0; i < a.parameters.size(); ++i)
    if (a.parameters[i].type != b.parameters[i].type || a.parameters[i].value != b.parameters[i].value) return false;
  return true;
}

void check_message(std::span<const uint8_t> in) {
  const cid_message m = parse_cid_message(in);
  if (in.empty()) {
    check(m.status == parse_status::empty && m.bytes.empty(), "no bytes, empty verdict");
    return;
  }
  check(m.status != parse_status::empty, "bytes give a verdict other than empty");
  check(m.bytes.size() <= in.size() && std::equal(m.bytes.begin(), m.bytes.end(), in.begin()), "message is a prefix");
  check(m.type == in[0], "type is the first byte");
  const std::size_t total = in.size() >= 2 ? std::size_t{in[1]} + 3 : 3;
  if (in.size() < total) {
    check(m.status == parse_status::truncated && m.bytes.size() == in.size() && !m.checksum_ok, "short input is truncated");
    return;
  }
  check(m.bytes.size() == total && m.trailing == in.size() - total, "message and trailing bytes split at L + 3");
  unsigned sum = 0;
  for (const uint8_t b : m.bytes) sum += b;
  check(m.checksum_ok == ((sum & 0xFFu) == 0), "checksum verdict");
  if (m.status == parse_status::ok) {
    check(m.checksum_ok && m.trailing == 0 && !message_type_name(m.type).empty(), "ok means complete, summed, known");
  }
  if (m.status == parse_status::trailing_bytes) check(m.trailing > 0, "trailing verdict needs trailing bytes");
  std::size_t used = 0;
  for (const auto& p : m.parameters) {
    used += p.value.size();
    check(valid_utf8(latin1_to_utf8(p.value)), "Latin-1 text becomes valid UTF-8");
    (void)describe_parameter(p.type);
    (void)absence_reason(p.value);
    check(m.find(p.type) != nullptr, "find sees every parameter type");
  }
  check(used <= m.declared_length, "parameters lie inside the body");
  const std::string hex = hex_bytes(m.bytes);
  check(hex.size() == 3 * m.bytes.size() - 1, "hex is two digits and a space per byte");
  (void)status_name(m.status);

  // The message on its own parses the same, without trailing bytes.
  const cid_message alone = parse_cid_message(m.bytes);
  const parse_status expect = m.status == parse_status::trailing_bytes ? parse_status::ok : m.status;
  check(alone.status == expect && alone.trailing == 0 && same_parameters(alone, m), "parsing is pure");
}

void check_grouping(std::span<const uint8_t> in) {
  // 0xA5 stands for a carrier notice, anything else for a byte; four reports a block.
  std::vector<cid_report> reports;
  cid_message_assembler a;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const cid_report r{in[i] == 0xA5, in[i], i / 4};
    reports.push_back(r);
    if (r.carrier)
      a.carrier(r.block);
    else
      a.byte(r.value, r.block);
  }
  const auto from_class = a.finish();
  const auto pure = group_cid_reports(reports);
  check(from_class.size() == pure.size(), "class and pure grouping agree on the count");
  std::size_t carriers = 0;
  for (const auto& r : reports) carriers += r.carrier;
  check(pure.size() == carriers, "one message per carrier notice");
  for (std::size_t i = 0; i < pure.size(); ++i) {
    check(from_class[i].bytes == pure[i].bytes && from_class[i].discarded == pure[i].discarded, "same messages");
    check(pure[i].bytes.size() <= 258, "at most type, length, 255 bytes, checksum");
    check(pure[i].end_block >= pure[i].carrier_block, "a message ends after its carrier");
    check_message(pure[i].bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> in(data, size);
  check_message(in);
  check_grouping(in);
  return 0;
}
