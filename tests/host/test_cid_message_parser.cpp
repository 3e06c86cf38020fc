// Caller-ID message parsing and the grouping of decoder reports into messages.
#include "tests/support/cid_grouping_reference.h"
#include "host/callerid/cid_message_parser.h"
#include "host/callerid/cid_message_recovery.h"
#include "host/text/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessic::callerid {
namespace {

using bytes = std::vector<uint8_t>;

// Copies the characters byte for byte, with no conversion and no terminator, so the result is as
// long as the string. The length bytes in the messages built below rest on that.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// type, length, body, checksum (two's complement of the sum).
bytes message(uint8_t type, const bytes& body) {
  // The length byte holds at most 255. A longer body would be appended whole while its length
  // wrapped modulo 256, so callers keep bodies within that limit.
  bytes m{type, static_cast<uint8_t>(body.size())};
  m.insert(m.end(), body.begin(), body.end());
  unsigned sum = 0;
  // The sum takes in the type and length bytes as well as the body, so it has to run before the
  // checksum is appended.
  for (const uint8_t b : m) sum += b;
  // Negating an unsigned value wraps, which makes all bytes of the message add up to 0 modulo 256.
  // With type 0x80 and an empty body the sum is 0x80 and so is the checksum.
  m.push_back(static_cast<uint8_t>(-sum & 0xFF));
  return m;
}

// One parameter inside a message body: type, length, value. It carries no checksum of its own;
// message() adds a single one for the whole.
bytes param(uint8_t type, const bytes& value) {
  bytes p{type, static_cast<uint8_t>(value.size())};
  p.insert(p.end(), value.begin(), value.end());
  return p;
}

// Joins byte strings in order. It builds bodies from parameters, and also puts stray or trailing
// bytes around finished messages without touching their checksums.
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The three parameters take 10, 12 and 10 bytes, so the length byte is 32 (0x20) and the whole
// message is 35 bytes. Several expected offsets and block numbers below depend on this size.
const bytes kMdmf = message(0x80, cat({param(0x01, text("12241345")), param(0x02, text("5551234567")),
                                       param(0x07, text("JOHN DOE"))}));

// One input and what the parser should report for it. The parameter count is also checked for
// failed parses, since parameters read before the fault are expected to be kept.
struct verdict_case {
  const char* name;
  bytes input;
  parse_status status;
  bool checksum_ok;
  std::size_t message_bytes;  // size of m.bytes
  std::size_t parameters;
};

// Works on a copy, so kMdmf stays intact. The input must not be empty, because back() needs an
// element.
bytes with_last(bytes b, uint8_t last) {
  b.back() = last;
  return b;
}

// The first n bytes; n must not exceed the size, as nothing here clamps it.
bytes prefix(const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

TEST(CidMessageParser, Verdicts) {
  // A body whose length has the top bit set. Read as a signed byte, 0x9c would be -100, so this
  // case catches sign extension in the length handling.
  const bytes long_body = [] {
    bytes body;
    for (int i = 0; i < 13; ++i) body = cat({body, param(0x07, text("ABCDEFGHIJ"))});  // 13 * 12 = 156 = 0x9c
    return body;
  }();
  // Message sizes are body plus 3 for type, length and checksum: the 15-character sdmf body gives
  // 18. With bytes missing, the size is what arrived, and with extra bytes they are left out. A
  // wrong checksum still yields the parameters, while "parameter past the body" keeps the one
  // complete parameter in front of the bad one.
  const verdict_case cases[] = {
      {"mdmf", kMdmf, parse_status::ok, true, kMdmf.size(), 3},
      {"sdmf", message(0x04, text("122413455551234")), parse_status::ok, true, 18, 2},
      {"sdmf private", message(0x04, text("12241345P")), parse_status::ok, true, 12, 2},
      {"sdmf date only", message(0x04, text("12241345")), parse_status::ok, true, 11, 1},
      {"sdmf too short", message(0x04, text("1224")), parse_status::bad_parameter, true, 7, 0},
      {"empty", {}, parse_status::empty, false, 0, 0},
      {"type only", {0x80}, parse_status::truncated, false, 1, 0},
      {"cut in the body", prefix(kMdmf, 10), parse_status::truncated, false, 10, 0},
      {"checksum missing", prefix(kMdmf, kMdmf.size() - 1), parse_status::truncated, false, kMdmf.size() - 1, 0},
      {"wrong checksum", with_last(kMdmf, static_cast<uint8_t>(kMdmf.back() + 1)), parse_status::bad_checksum, false,
       kMdmf.size(), 3},
      {"trailing bytes", cat({kMdmf, {0x55, 0xaa}}), parse_status::trailing_bytes, true, kMdmf.size(), 3},
      {"unknown type", message(0x42, text("xyz")), parse_status::unknown_type, true, 6, 0},
      {"all zero", {0, 0, 0}, parse_status::unknown_type, true, 3, 0},
      // Lengths of 0x80 and above are lengths, not negative numbers.
      {"length 0x9c complete", message(0x80, long_body), parse_status::ok, true, long_body.size() + 3, 13},
      {"length 0xff, 40 bytes", cat({{0x80, 0xff}, bytes(38, 0x41)}), parse_status::truncated, false, 40, 0},
      {"parameter length 0x90", message(0x80, {0x07, 0x90, 'A', 'B'}), parse_status::bad_parameter, true, 7, 0},
      {"parameter past the body", message(0x80, cat({param(0x02, text("12")), {0x07, 0x05, 'A'}})),
       parse_status::bad_parameter, true, 10, 1},
      {"parameter header cut", message(0x80, cat({param(0x02, text("12")), {0x07}})), parse_status::bad_parameter,
       true, 8, 1},
      {"empty mdmf", message(0x80, {}), parse_status::ok, true, 3, 0},
      {"message waiting", message(0x82, param(0x0b, {0xff})), parse_status::ok, true, 6, 1},
      {"sdmf message waiting", message(0x06, {0x42, 0x42, 0x42}), parse_status::ok, true, 6, 1},
      {"sdmf message waiting, no body", message(0x06, {}), parse_status::bad_parameter, true, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cid_message m = parse_cid_message(c.input);
    // Comparing names instead of enum values makes a failure print the verdict in words.
    EXPECT_EQ(status_name(m.status), status_name(c.status));
    EXPECT_EQ(m.checksum_ok, c.checksum_ok);
    EXPECT_EQ(m.bytes.size(), c.message_bytes);
    EXPECT_EQ(m.parameters.size(), c.parameters);
    // The comparison guards the unsigned subtraction against wrapping. For "trailing bytes" it
    // gives 37 - 35 = 2.
    EXPECT_EQ(m.trailing, c.input.size() > c.message_bytes ? c.input.size() - c.message_bytes : 0u);
  }
}

TEST(CidMessageParser, MdmfFields) {
  const cid_message m = parse_cid_message(kMdmf);
  // Stops here on a failed parse, before the find() results below are dereferenced.
  ASSERT_EQ(m.status, parse_status::ok);
  EXPECT_EQ(message_type_name(m.type), "mdmf");
  ASSERT_TRUE(m.find(0x01));
  EXPECT_EQ(text::latin1_to_utf8(m.find(0x01)->value), "12241345");
  EXPECT_EQ(text::latin1_to_utf8(m.find(0x02)->value), "5551234567");
  EXPECT_EQ(text::latin1_to_utf8(m.find(0x07)->value), "JOHN DOE");
  // A parameter type that was not sent gives a null pointer, so callers have to test the result
  // before using it.
  EXPECT_EQ(m.find(0x04), nullptr);
  EXPECT_EQ(hex_bytes(prefix(m.bytes, 4)), "80 20 01 08");
}

// An SDMF body has no parameter headers. Its first eight characters are expected under 0x01, and
// the rest under 0x02 as a number or under 0x04 when it is a lone O or P. Code that reads
// parameters can then treat both formats alike.
TEST(CidMessageParser, SdmfFieldsReadLikeMdmf) {
  const cid_message number = parse_cid_message(message(0x04, text("010203045551234")));
  ASSERT_EQ(number.parameters.size(), 2u);
  EXPECT_EQ(text::latin1_to_utf8(number.find(0x01)->value), "01020304");
  EXPECT_EQ(text::latin1_to_utf8(number.find(0x02)->value), "5551234");
  const cid_message unavailable = parse_cid_message(message(0x04, text("01020304O")));
  ASSERT_TRUE(unavailable.find(0x04));
  EXPECT_EQ(absence_reason(unavailable.find(0x04)->value), "unavailable");
  EXPECT_EQ(unavailable.find(0x02), nullptr);
  // A one-digit number that is not O or P stays a number.
  EXPECT_TRUE(parse_cid_message(message(0x04, text("010203047"))).find(0x02));
}

// Absence of the number (0x04) and of the name (0x08) are separate parameters sharing the same
// reason letters. The unlisted type 0xe7 has an empty key, yet it must not fail the parse and its
// value stays reachable.
TEST(CidMessageParser, AbsenceAndEtsiParameters) {
  const cid_message m = parse_cid_message(message(
      0x80, cat({param(0x04, text("P")), param(0x08, text("O")), param(0x03, text("0123")), param(0x11, {0x01}),
                 param(0xe7, {0x01, 0x02})})));
  ASSERT_EQ(m.status, parse_status::ok);
  EXPECT_EQ(absence_reason(m.find(0x04)->value), "private");
  EXPECT_EQ(absence_reason(m.find(0x08)->value), "unavailable");
  EXPECT_EQ(describe_parameter(0x03).key, "called_number");
  EXPECT_EQ(describe_parameter(0x11).kind, parameter_kind::binary);
  EXPECT_TRUE(describe_parameter(0xe7).key.empty());
  EXPECT_EQ(hex_bytes(m.find(0xe7)->value), "01 02");
}

// Both message waiting formats must end up under the same parameter type, whether the state comes
// as three equal bytes or as one. Values that are neither on nor off, such as the mixed 42 6f 42,
// are shown as hex and not forced into a state.
TEST(CidMessageParser, MessageWaitingIndicator) {
  const struct {
    bytes message;
    const char* state;
  } cases[] = {
      {message(0x06, {0x42, 0x42, 0x42}), "on"},
      {message(0x06, {0x6f, 0x6f, 0x6f}), "off"},
      {message(0x06, {0x42, 0x6f, 0x42}), "42 6f 42"},
      {message(0x82, param(0x0b, {0xff})), "on"},
      {message(0x82, param(0x0b, {0x00})), "off"},
      {message(0x82, param(0x0b, {0x07})), "07"},
  };
  for (const auto& c : cases) {
    const cid_message m = parse_cid_message(c.message);
    // These cases have no names, so the message bytes themselves identify a failing one.
    SCOPED_TRACE(hex_bytes(c.message));
    ASSERT_EQ(m.status, parse_status::ok);
    ASSERT_TRUE(m.find(kParamVisualIndicator));
    EXPECT_EQ(describe_parameter(kParamVisualIndicator).key, "visual_indicator");
    EXPECT_EQ(indicator_state(m.find(kParamVisualIndicator)->value), c.state);
  }
  EXPECT_EQ(message_type_name(kTypeSdmfMessageWaiting), "sdmf_message_waiting");
}

TEST(CidMessageParser, Latin1IsShownAsUtf8) {
  const bytes name{'J', 0xf6, 'R', 'G', ' ', 0xc9, 0x80, 0xff};
  // A hex escape swallows every hex digit after it. Here R and the space end the escapes; a letter
  // from A to F straight after one would need the literal to be split.
  EXPECT_EQ(text::latin1_to_utf8(name), "J\xc3\xb6RG \xc3\x89\xc2\x80\xc3\xbf");
  const cid_message m = parse_cid_message(message(0x80, param(0x07, name)));
  // The parsed value keeps the raw Latin-1 bytes; conversion to UTF-8 is a separate step for
  // display.
  EXPECT_EQ(m.find(0x07)->value, name);
  // An unknown reason code is passed through as it came.
  EXPECT_EQ(absence_reason(text("X")), "X");
  EXPECT_EQ(hex_bytes({}), "");
  EXPECT_EQ(hex_bytes(bytes{0x00, 0xab, 0xff}), "00 ab ff");
}

// Every prefix and every random input: a verdict, nothing read beyond the span
// (the sanitizer builds check the reads), and consistent sizes.
TEST(CidMessageParser, ArbitraryInputGivesAVerdict) {
  // The fixed seed gives the same inputs on every run, so a failure can be reproduced.
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of a generator modulo a power of two repeat after
    // short periods.
    return static_cast<uint8_t>(state >> 24);
  };
  std::vector<bytes> inputs;
  // Runs from the empty input up to and including the complete message.
  for (std::size_t n = 0; n <= kMdmf.size(); ++n) inputs.push_back(prefix(kMdmf, n));
  for (int i = 0; i < 2000; ++i) {
    // Lengths are 0 to 255, or 100 to 355 for every third input. The longest exceed the 258 bytes
    // a message can have, so they must leave trailing bytes.
    bytes b(static_cast<std::size_t>(next()) + (i % 3 == 0 ? 100 : 0));
    for (auto& x : b) x = next();
    // Odd rounds get a known type, alternating 0x80 and 0x04, so that random data reaches the
    // parameter parsing; even rounds keep a random type. An empty input has no first byte to set.
    if (!b.empty() && i % 2) b[0] = i % 4 == 1 ? 0x80 : 0x04;
    inputs.push_back(std::move(b));
  }
  for (const auto& in : inputs) {
    const cid_message m = parse_cid_message(in);
    ASSERT_LE(m.bytes.size(), in.size());
    // Every input byte is either in the message or counted as trailing, none lost and none counted
    // twice.
    ASSERT_EQ(m.bytes.size() + m.trailing, in.size());
    if (m.status == parse_status::ok) {
      ASSERT_EQ(m.bytes.size(), m.declared_length + 3);
    }
    std::size_t in_parameters = 0;
    for (const auto& p : m.parameters) in_parameters += p.value.size();
    // Values lie inside the body, so together they cannot exceed its declared length. For kMdmf
    // they add up to 26 of 32, the rest being parameter headers.
    ASSERT_LE(in_parameters, m.declared_length);
  }
}

// Grouping of carrier notices and bytes into messages.
std::vector<cid_report> reports_of(std::initializer_list<std::pair<int, std::size_t>> items) {
  // A negative value stands for a carrier notice, any other for a data byte; the second number is
  // the block it was reported in.
  std::vector<cid_report> r;
  for (const auto& [v, block] : items)
    r.push_back(v < 0 ? cid_report{true, 0, block} : cid_report{false, static_cast<uint8_t>(v), block});
  return r;
}

// The notice sits in the given block and the data starts in the next one, per_block bytes to a
// block, which must not be 0. With block 10 and three bytes a block, byte 34 lands in 10 + 1 + 34
// / 3 = 22.
std::vector<cid_report> carrier_then(const bytes& b, std::size_t block, std::size_t per_block = 3) {
  std::vector<cid_report> r{{true, 0, block}};
  for (std::size_t i = 0; i < b.size(); ++i) r.push_back({false, b[i], block + 1 + i / per_block});
  return r;
}

TEST(CidMessageAssembler, LengthByteEndsTheMessage) {
  // The three bytes after the checksum belong to no message. They are counted as discarded, and
  // only the next carrier notice opens a new group.
  auto reports = carrier_then(cat({kMdmf, {0x7e, 0x00, 0x13}}), 10);
  const auto second = carrier_then(prefix(kMdmf, 7), 200);
  reports.insert(reports.end(), second.begin(), second.end());
  const auto groups = group_cid_reports(reports);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].bytes, kMdmf);
  EXPECT_EQ(groups[0].discarded, 3u);
  EXPECT_EQ(groups[0].carrier_block, 10u);
  // The end is the block of the checksum, byte 34, hence block 22, although the discarded bytes
  // run on into block 23.
  EXPECT_EQ(groups[0].end_block, 10u + (kMdmf.size() - 1) / 3 + 1);
  EXPECT_EQ(parse_cid_message(groups[0].bytes).status, parse_status::ok);
  // Cut short by the end of the stream.
  EXPECT_EQ(groups[1].bytes, prefix(kMdmf, 7));
  EXPECT_EQ(parse_cid_message(groups[1].bytes).status, parse_status::truncated);
}

TEST(CidMessageAssembler, OnlyACarrierNoticeStartsAMessage) {
  // Bytes before any notice are strays; a notice with nothing after it is an
  // empty message; a new notice cuts the message before it.
  cid_message_assembler a;
  // No notice has come yet, so these two bytes open no message even though 0x80 is a valid type.
  a.byte(0x80, 0);
  a.byte(0x01, 0);
  a.carrier(5);
  // The second notice closes the first message while it is still empty, which is why its end block
  // is its own carrier block, 5.
  a.carrier(6);
  for (const uint8_t b : prefix(kMdmf, 4)) a.byte(b, 7);
  a.carrier(9);
  for (const uint8_t b : kMdmf) a.byte(b, 10);
  const auto groups = a.finish();
  EXPECT_EQ(a.stray_bytes(), 2u);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_TRUE(groups[0].bytes.empty());
  EXPECT_EQ(groups[0].end_block, 5u);
  EXPECT_EQ(groups[1].bytes, prefix(kMdmf, 4));
  EXPECT_EQ(groups[2].bytes, kMdmf);
  EXPECT_EQ(groups[2].discarded, 0u);
  // finish() hands over the groups and leaves none behind, so a second call returns nothing.
  EXPECT_TRUE(a.finish().empty());
}

TEST(CidMessageAssembler, ShortMessagesNeedTheirLengthByte) {
  // type 0x80 with length 0: type, length, checksum make the whole message.
  const auto groups = group_cid_reports(reports_of({{-1, 0}, {0x80, 1}, {0x00, 1}, {0x80, 1}, {0x11, 2}}));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].bytes, (bytes{0x80, 0x00, 0x80}));
  EXPECT_EQ(groups[0].discarded, 1u);
  EXPECT_EQ(parse_cid_message(groups[0].bytes).status, parse_status::ok);
}

// The message found among the bytes of one carrier: stray bytes in front of it
// are skipped when what starts at the first byte is no valid message.
TEST(CidMessageRecovery, StrayBytesBeforeTheMessage) {
  const bytes sdmf = message(0x04, text("122413455551234"));
  const bytes waiting_on = message(0x06, {0x42, 0x42, 0x42});
  const bytes waiting = message(0x82, param(0x0b, {0xff}));
  const bytes charge = message(0x86, cat({param(0x01, text("12241345")), param(0x02, text("5551234"))}));
  const bytes sms = message(0x89, param(0x02, text("5551234")));
  const bytes short_mdmf = message(0x80, {});
  // The offset is the number of bytes skipped and the length is that of the message found there.
  // "stray 0x04 before mdmf" reads 0x80 as a length and would need 131 bytes where 36 exist.
  // "stray 0x80 before sdmf" reads as a seven-byte message whose checksum fails. Both must
  // therefore give way to the message at offset 1.
  const struct {
    const char* name;
    bytes input;
    std::size_t offset;
    std::size_t length;
  } cases[] = {
      {"clean mdmf", kMdmf, 0, kMdmf.size()},
      {"0xff before mdmf", cat({{0xff}, kMdmf}), 1, kMdmf.size()},
      {"0xff before sdmf", cat({{0xff}, sdmf}), 1, sdmf.size()},
      {"0xff before sdmf message waiting", cat({{0xff}, waiting_on}), 1, waiting_on.size()},
      {"0xff before message waiting", cat({{0xff}, waiting}), 1, waiting.size()},
      {"0xff before advice of charge", cat({{0xff}, charge}), 1, charge.size()},
      {"0xff before sms", cat({{0xff}, sms}), 1, sms.size()},
      {"0xff before an empty mdmf", cat({{0xff}, short_mdmf}), 1, 3},
      {"two stray bytes", cat({{0xff, 0x7f}, kMdmf}), 2, kMdmf.size()},
      // A stray byte that is itself a type byte: what it starts does not hold.
      {"stray 0x04 before mdmf", cat({{0x04}, kMdmf}), 1, kMdmf.size()},
      {"stray 0x80 before sdmf", cat({{0x80}, sdmf}), 1, sdmf.size()},
      {"stray and trailing bytes", cat({{0xff}, sdmf, {0x55, 0xaa}}), 1, sdmf.size()},
      // Two messages in one carrier: the first is the message, the second
      // counts as bytes after it.
      {"two messages", cat({sdmf, kMdmf}), 0, sdmf.size()},
      {"stray byte, then two messages", cat({{0xff}, kMdmf, sdmf}), 1, kMdmf.size()},
      // Nothing valid anywhere: the parse from the first byte stands.
      {"damaged message", with_last(kMdmf, 0x00), 0, kMdmf.size()},
      // 0xff, length 0x04: seven bytes with a wrong checksum.
      {"stray byte before a damaged message", cat({{0xff}, with_last(sdmf, 0x00)}), 0, 7},
      {"cut short", prefix(kMdmf, 9), 0, 9},
      {"only a stray byte", {0xff}, 0, 1},
      {"nothing", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const message_span at = locate_cid_message(c.input);
    EXPECT_EQ(at.offset, c.offset);
    EXPECT_EQ(at.length, c.length);
  }
}

TEST(CidMessageAssembler, StrayByteIsSkippedAndCounted) {
  const bytes sdmf = message(0x04, text("122413455551234"));
  // One byte a block lets the end block identify a single byte. The stray byte is in block 41, the
  // 18 message bytes in 42 to 59, and the two trailing bytes after them.
  auto reports = carrier_then(cat({{0xff}, sdmf, {0x11, 0x22}}), 40, 1);
  const auto more = carrier_then(cat({{0xff}, kMdmf}), 300);
  reports.insert(reports.end(), more.begin(), more.end());
  const auto groups = group_cid_reports(reports);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].bytes, sdmf);
  // Bytes in front of the message and bytes after it are counted separately, and neither kind
  // appears in the message bytes.
  EXPECT_EQ(groups[0].skipped, 1u);
  EXPECT_EQ(groups[0].discarded, 2u);
  EXPECT_EQ(groups[0].end_block, 40u + 1 + sdmf.size());  // block of the checksum, one byte a block
  EXPECT_EQ(parse_cid_message(groups[0].bytes).status, parse_status::ok);
  EXPECT_EQ(groups[1].bytes, kMdmf);
  // The second carrier has its own counts; nothing carries over from the first group.
  EXPECT_EQ(groups[1].skipped, 1u);
  EXPECT_EQ(groups[1].discarded, 0u);
}

}  // namespace
}  // namespace tessic::callerid
