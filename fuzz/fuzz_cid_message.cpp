// Fuzz target of the caller-ID message parser and the grouping of decoder
// reports into messages, on arbitrary bytes. Besides memory safety it checks
// the verdicts against the layout (type, length, body, checksum), that the
// parser is pure (the message alone parses the same), that the class and
// the pure form of the grouping agree, that a message found past stray bytes
// is a valid one, and the DTMF caller-ID parser on the bytes taken as keys.
#include "tests/support/cid_grouping_reference.h"
#include "host/callerid/cid_message_parser.h"
#include "host/callerid/cid_message_recovery.h"
#include "host/callerid/dtmf_cid_parser.h"
#include "host/text/charset.h"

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

// Aborts instead of returning an error, so the fuzzer keeps the input that broke the rule. Unlike
// assert, it still works in builds that define NDEBUG.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "caller-ID check failed: %s\n", what);
  std::abort();
}

// Tests the byte structure only: the lead byte's high bits give the sequence length, and each
// following byte must start with bits 10. Latin-1 0xE9 becomes C3 A9: 0xC3 >> 5 is 6, so n is 2,
// and 0xA9 >> 6 is 2.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // n is 0 for a stray continuation byte or a lead of 0xF8 and up. The size test must precede
    // the inner loop, which reads up to s[i + n - 1].
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

bool same_parameters(const cid_message& a, const cid_message& b) {
  // Equal sizes keep b's index in range below; order counts too, as entries are compared pairwise.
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
  // A length byte of 4 gives 7 bytes in all. With a single input byte the length is unknown, so
  // the smallest message, 3 bytes, stands in and the input counts as truncated.
  const std::size_t total = in.size() >= 2 ? std::size_t{in[1]} + 3 : 3;
  if (in.size() < total) {
    check(m.status == parse_status::truncated && m.bytes.size() == in.size() && !m.checksum_ok, "short input is truncated");
    return;
  }
  check(m.bytes.size() == total && m.trailing == in.size() - total, "message and trailing bytes split at L + 3");
  // The checksum byte is part of the sum, which must be 0 modulo 256: 04 01 41 adds up to 0x46, so
  // BA completes it to 0x100.
  unsigned sum = 0;
  for (const uint8_t b : m.bytes) sum += b;
  check(m.checksum_ok == ((sum & 0xFFu) == 0), "checksum verdict");
  // Tested in one direction only: a message that meets all three conditions may still get another
  // verdict.
  if (m.status == parse_status::ok) {
    check(m.checksum_ok && m.trailing == 0 && !message_type_name(m.type).empty(), "ok means complete, summed, known");
  }
  if (m.status == parse_status::trailing_bytes) check(m.trailing > 0, "trailing verdict needs trailing bytes");
  std::size_t used = 0;
  for (const auto& p : m.parameters) {
    // Only the values are counted, so the body length is an upper bound, not an exact total.
    used += p.value.size();
    check(valid_utf8(tessic::text::latin1_to_utf8(p.value)), "Latin-1 text becomes valid UTF-8");
    (void)describe_parameter(p.type);
    (void)absence_reason(p.value);
    check(m.find(p.type) != nullptr, "find sees every parameter type");
  }
  check(used <= m.declared_length, "parameters lie inside the body");
  const std::string hex = hex_bytes(m.bytes);
  // Seven bytes give 20 characters, since no space follows the last. At least 3 bytes are present
  // here, so the subtraction cannot wrap.
  check(hex.size() == 3 * m.bytes.size() - 1, "hex is two digits and a space per byte");
  (void)status_name(m.status);

  // The message on its own parses the same, without trailing bytes.
  const cid_message alone = parse_cid_message(m.bytes);
  // Cutting at the checksum removes the cause of a trailing verdict, so that one turns into ok;
  // any other verdict must survive the cut.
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
  // This has to hold before the loop below indexes both lists with one counter.
  check(from_class.size() == pure.size(), "class and pure grouping agree on the count");
  std::size_t carriers = 0;
  for (const auto& r : reports) carriers += r.carrier;
  // Bytes ahead of the first carrier start no message, and two carriers in a row still give two,
  // so a message may be empty; check_message accepts that.
  check(pure.size() == carriers, "one message per carrier notice");
  for (std::size_t i = 0; i < pure.size(); ++i) {
    check(from_class[i].bytes == pure[i].bytes && from_class[i].discarded == pure[i].discarded &&
              from_class[i].skipped == pure[i].skipped,
          "same messages");
    check(pure[i].bytes.size() <= 258, "at most type, length, 255 bytes, checksum");
    check(pure[i].end_block >= pure[i].carrier_block, "a message ends after its carrier");
    check_message(pure[i].bytes);
  }
}

void check_recovery(std::span<const uint8_t> in) {
  const message_span at = locate_cid_message(in);
  check(at.offset + at.length <= in.size(), "the message lies inside the bytes");
  const cid_message first = parse_cid_message(in);
  // Offset 0 also covers input with no valid message anywhere, so the length is compared with
  // whatever the plain parse took, even a truncated message.
  if (at.offset == 0) {
    check(at.length == first.bytes.size(), "without a later start the first one stands");
    return;
  }
  const cid_message m = parse_cid_message(in.subspan(at.offset));
  check(first.status != parse_status::ok && first.status != parse_status::trailing_bytes,
        "a later start only when the first is no valid message");
  // Bytes may follow the recovered message, hence the trailing verdict is allowed; the located
  // length leaves them out.
  check((m.status == parse_status::ok || m.status == parse_status::trailing_bytes) && m.bytes.size() == at.length,
        "a later start is a valid message");
}

void check_dtmf(std::span<const uint8_t> in) {
  static constexpr char kKeys[] = "0123456789ABCD*#";
  std::string keys;
  // The low four bits choose the key, so any input is a key string: 0x3E gives index 14, the star.
  for (const uint8_t b : in) keys.push_back(kKeys[b & 15]);
  const std::size_t n = dtmf_cid_length(keys);
  check(n <= keys.size(), "a message takes at most the keys there are");
  // A burst is a caller ID exactly when it is one whole valid message.
  const auto burst = dtmf_cid_of_burst(keys);
  // The n != 0 test keeps an empty burst, where n equals the size, from counting as whole.
  check(burst.has_value() == (n != 0 && n == keys.size() && parse_dtmf_cid(keys).status == dtmf_cid_status::ok),
        "a caller ID is a whole burst that is one valid message");
  if (burst) check(burst->keys == keys && (burst->number || burst->number_absence), "a caller ID has its keys and a field");
  if (n == 0) {
    // Read the other way round, a first key that can start a message must give a nonzero length,
    // even if the message then proves invalid.
    check(keys.empty() || !starts_dtmf_cid(keys[0]), "a start key makes a message");
    return;
  }
  const dtmf_cid_message m = parse_dtmf_cid(keys);
  check(m.keys == keys.substr(0, n), "the message is the keys it takes");
  const bool ok = m.status == dtmf_cid_status::ok;
  // The first half demands exactly one of number and absence when ok, otherwise both or neither;
  // the second half then rules out both.
  check(ok == (m.number.has_value() != m.number_absence.has_value()) && (ok || !m.number), "fields only when ok");
  if (m.number)
    check(std::all_of(m.number->begin(), m.number->end(), [](char c) { return c >= '0' && c <= '9'; }),
          "a number is digits");
  (void)dtmf_cid_status_name(m.status);
}

}  // namespace

// The four checks take the same bytes independently and keep nothing between calls, so a failing
// input reproduces on its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> in(data, size);
  check_message(in);
  check_grouping(in);
  check_recovery(in);
  check_dtmf(in);
  return 0;
}
