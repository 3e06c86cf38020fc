// Caller ID sent as DTMF keys: the variants, absence codes and broken messages.
#include "host/callerid/dtmf_cid_parser.h"

#include <gtest/gtest.h>

namespace tessic::callerid {
namespace {

TEST(DtmfCidParser, Variants) {
  const struct {
    const char* keys;
    std::size_t length;  // keys the message takes
    dtmf_cid_status status;
    const char* number;   // nullptr: none
    const char* absence;  // nullptr: none
  } cases[] = {
      {"A4512345678C", 12, dtmf_cid_status::ok, "4512345678", nullptr},
      {"D4512345678C", 12, dtmf_cid_status::ok, "4512345678", nullptr},
      {"A4512345678#", 12, dtmf_cid_status::ok, "4512345678", nullptr},  // older Danish end key
      {"D12#", 4, dtmf_cid_status::ok, "12", nullptr},
      {"D1C", 3, dtmf_cid_status::ok, "1", nullptr},  // one digit with C is a number
      {"B00C", 4, dtmf_cid_status::ok, nullptr, "unavailable"},
      {"B10C", 4, dtmf_cid_status::ok, nullptr, "private"},
      {"B01C", 4, dtmf_cid_status::ok, nullptr, "01"},  // another code as sent
      {"D1#", 3, dtmf_cid_status::ok, nullptr, "private"},
      {"D2#", 3, dtmf_cid_status::ok, nullptr, "international"},
      {"D3#", 3, dtmf_cid_status::ok, nullptr, "unavailable"},
      // What follows the end key is not part of the message.
      {"A123C45", 5, dtmf_cid_status::ok, "123", nullptr},
      {"B10CA1C", 4, dtmf_cid_status::ok, nullptr, "private"},
      // No end key.
      {"A123", 4, dtmf_cid_status::truncated, nullptr, nullptr},
      {"A", 1, dtmf_cid_status::truncated, nullptr, nullptr},
      {"B1", 2, dtmf_cid_status::truncated, nullptr, nullptr},
      // A key that cannot stand there ends the message at that key.
      {"A12*3C", 4, dtmf_cid_status::bad_key, nullptr, nullptr},
      {"A12A3C", 4, dtmf_cid_status::bad_key, nullptr, nullptr},
      {"AC", 2, dtmf_cid_status::bad_key, nullptr, nullptr},
      {"B1C", 3, dtmf_cid_status::bad_key, nullptr, nullptr},
      {"B100C", 4, dtmf_cid_status::bad_key, nullptr, nullptr},
      {"B00#", 4, dtmf_cid_status::bad_key, nullptr, nullptr},
      {"BC", 2, dtmf_cid_status::bad_key, nullptr, nullptr},
      {"D#", 2, dtmf_cid_status::bad_key, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(dtmf_cid_length(c.keys), c.length);
    const dtmf_cid_message m = parse_dtmf_cid(c.keys);
    EXPECT_EQ(dtmf_cid_status_name(m.status), dtmf_cid_status_name(c.status));
    EXPECT_EQ(m.keys, std::string(c.keys).substr(0, c.length));
    EXPECT_EQ(m.number.value_or("(none)"), c.number ? c.number : "(none)");
    EXPECT_EQ(m.number_absence.value_or("(none)"), c.absence ? c.absence : "(none)");
  }
}

TEST(DtmfCidParser, OnlyStartKeysStartAMessage) {
  for (const char* keys : {"", "1234", "C", "#", "*A12C", "0"}) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(dtmf_cid_length(keys), 0u);
  }
  for (const char k : std::string("ABD")) EXPECT_TRUE(starts_dtmf_cid(k));
  for (const char k : std::string("C#*0123456789")) EXPECT_FALSE(starts_dtmf_cid(k));
}

// A burst of keys is a caller ID only when it is one message from its first
// key to its last; any other burst is plain keys (nullptr: none).
TEST(DtmfCidParser, WhichBurstsAreCallerIds) {
  const struct {
    const char* burst;
    const char* number;   // nullptr: not a caller ID, or none
    const char* absence;  // nullptr: none
  } cases[] = {
      {"A4512345678C", "4512345678", nullptr},
      {"D4512345678#", "4512345678", nullptr},
      {"A5C", "5", nullptr},
      {"B10C", nullptr, "private"},
      {"D3#", nullptr, "unavailable"},
      // Keys that merely contain start keys: a run of every key, a message
      // behind a digit, a lone key of talk-off.
      {"1234567890*#ABCD", nullptr, nullptr},
      {"1A5551234C", nullptr, nullptr},
      {"A", nullptr, nullptr},
      {"B", nullptr, nullptr},
      {"D", nullptr, nullptr},
      {"ABCD", nullptr, nullptr},
      // Broken off, or with keys around it.
      {"A123", nullptr, nullptr},
      {"A12*3C", nullptr, nullptr},
      {"AC", nullptr, nullptr},
      {"B1C", nullptr, nullptr},
      {"A123C4", nullptr, nullptr},
      {"A12CB10C", nullptr, nullptr},
      {"*A12C", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.burst);
    const auto m = dtmf_cid_of_burst(c.burst);
    const bool message = c.number || c.absence;
    ASSERT_EQ(m.has_value(), message);
    if (!message) continue;
    EXPECT_EQ(m->keys, c.burst);
    EXPECT_EQ(dtmf_cid_status_name(m->status), "ok");
    EXPECT_EQ(m->number.value_or("(none)"), c.number ? c.number : "(none)");
    EXPECT_EQ(m->number_absence.value_or("(none)"), c.absence ? c.absence : "(none)");
  }
}

}  // namespace
}  // namespace tessic::callerid
