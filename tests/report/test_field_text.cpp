// Caller-ID fields and message members in words: a date and time read as
// one, an impossible one flagged, no JSON member name left as a label.
#include "host/report/field_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tessic::report;

TEST(FieldText, DateAndTimeAsPeopleReadThem) {
  struct row {
    std::string sent;
    std::string shown;
    bool flagged;
  };
  const row rows[] = {
      {"12241345", "24 December 13:45", false},
      {"01010000", "1 January 00:00", false},
      {"02292359", "29 February 23:59", false},  // no year is sent: a leap day may be right
      {"03141592", "03-14 15:92", true},         // no minute 92
      {"13010000", "13-01 00:00", true},         // no month 13
      {"00150800", "00-15 08:00", true},
      {"04310800", "04-31 08:00", true},         // April has 30 days
      {"02300800", "02-30 08:00", true},
      {"12002400", "12-00 24:00", true},
      {"1224134", "1224134", true},              // not eight digits
      {"12a41345", "12a41345", true},
      {"", "", true},
  };
  for (const auto& r : rows) {
    const shown_value v = field_value("datetime", json(r.sent));
    EXPECT_EQ(v.text, r.shown) << r.sent;
    EXPECT_EQ(v.flagged, r.flagged) << r.sent;
    EXPECT_EQ(v.flag.empty(), !r.flagged) << r.sent;
  }
  // The second date and time of a message, and a repeated one, read alike.
  EXPECT_EQ(field_value("complementary_datetime", json("07040930")).text, "4 July 09:30");
  EXPECT_EQ(field_value("datetime_2", json("07040930")).text, "4 July 09:30");
  // Other fields as they came, whatever they hold.
  EXPECT_EQ(field_value("number", json("12241345")).text, "12241345");
  EXPECT_EQ(field_value("datetime", json(12241345)).text, "12241345");
}

TEST(FieldText, LabelsInWords) {
  struct row {
    std::string key, label;
  };
  const row fields[] = {
      {"datetime", "date and time"},        {"number_absence", "number absent"},
      {"name_absence", "name absent"},      {"name_2", "name (2)"},
      {"param_0x42", "param 0x42"},         {"visual_indicator", "message waiting lamp"},
      {"number", "number"},                 {"redirecting_number_3", "number forwarded from (3)"},
  };
  for (const auto& r : fields) EXPECT_EQ(field_label(r.key), r.label) << r.key;
  for (const char* key : {"standard", "type", "status", "checksum_ok", "time", "end_time", "extra_bytes",
                          "skipped_bytes", "keys", "bytes"})
    EXPECT_EQ(message_label(key).find('_'), std::string::npos) << key;
  EXPECT_EQ(message_value("checksum_ok", json(true)).text, "correct");
  EXPECT_TRUE(message_value("checksum_ok", json(false)).flagged);
  EXPECT_EQ(message_value("time", json(0.9)).text, "0.90 s");
  EXPECT_EQ(message_value("type", json("mdmf")).text, "multiple data message (MDMF)");
  EXPECT_EQ(message_value("type", json("0x99")).text, "0x99");
  // The keys a caller ID sent as keys grouped, however the record lists them.
  EXPECT_EQ(message_value("keys", json("A4512C")).text, "A4512C");
  EXPECT_EQ(message_value("keys", json::array({"A", "4", "C"})).text, "A4C");
  EXPECT_EQ(message_value("keys", json::array({json{{"key", "D"}, {"time", 0.3}}, json{{"key", "1"}}})).text, "D1");
  EXPECT_EQ(message_value("keys", json::array({1, 2})).text, "[1,2]");
}

}  // namespace
