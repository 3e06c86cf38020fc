/*
 * Turns the JSON keys and values of a caller-ID record into words for display. Labels come from
 * two fixed tables, with a fallback that swaps underscores for spaces; values are reworded only
 * when both key and JSON type are the expected ones, and otherwise pass through value_text. A
 * value that cannot be right is still shown, with flagged set, rather than dropped. The text
 * returned is not escaped, so the caller has to do that before putting it in a page.
 */
#include "host/report/field_text.h"

#include "host/report/html_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace tessic::report {
namespace {

const std::map<std::string, std::string>& field_names() {
  static const std::map<std::string, std::string> names{
      {"datetime", "date and time"},
      {"number", "number"},
      {"called_number", "number called"},
      {"number_absence", "number absent"},
      {"name", "name"},
      {"name_absence", "name absent"},
      {"visual_indicator", "message waiting lamp"},
      {"message_id", "message id"},
      {"last_message_number", "last message's number"},
      {"complementary_datetime", "second date and time"},
      {"complementary_number", "second number"},
      {"call_type", "call type"},
      {"first_called_number", "number first called"},
      {"message_count", "messages waiting"},
      {"forwarded_call_type", "forwarded call type"},
      {"calling_user_type", "caller's type"},
      {"redirecting_number", "number forwarded from"},
  };
  return names;
}

// The prefix tests take in repeated fields such as "datetime_2", so a repeat is read and checked
// like the first one.
bool is_datetime_key(const std::string& key) {
  return key == "datetime" || key == "complementary_datetime" || key.rfind("datetime_", 0) == 0 ||
         key.rfind("complementary_datetime_", 0) == 0;
}

// "MMDDHHMM": month, day, hour, minute; no year is sent, so 29 February passes.
shown_value datetime_value(const std::string& s) {
  // Exactly eight ASCII digits are required, which also means the std::stoi calls below cannot
  // throw.
  const bool digits = s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return {s, true, "not a date and time (MMDDHHMM)"};
  const int month = std::stoi(s.substr(0, 2)), day = std::stoi(s.substr(2, 2));
  const int hour = std::stoi(s.substr(4, 2)), minute = std::stoi(s.substr(6, 2));
  static constexpr std::array<const char*, 12> months{"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
  static constexpr std::array<int, 12> days{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const std::string clock = s.substr(4, 2) + ":" + s.substr(6, 2);
  std::string why;
  // The month is tested first because it indexes days and months; the later branches run only once
  // it is within 1 to 12. For "02301200" the month is 2 and day 30 exceeds 29, so why becomes "no
  // day 30 in February". Only the first problem found is reported.
  if (month < 1 || month > 12) why = "no month " + std::to_string(month);
  else if (day < 1 || day > days[static_cast<std::size_t>(month - 1)])
    why = std::string("no day ") + std::to_string(day) + " in " + months[static_cast<std::size_t>(month - 1)];
  else if (hour > 23 || minute > 59) why = "no time " + clock;
  // An impossible value keeps its numbers as sent, here "02-30 12:00", since a month name may not
  // exist for it.
  if (!why.empty()) return {s.substr(0, 2) + "-" + s.substr(2, 2) + " " + clock, true, "impossible date and time: " + why};
  // The day loses its leading zero but the clock keeps its own: "01050907" becomes "5 January
  // 09:07".
  return {std::to_string(day) + " " + months[static_cast<std::size_t>(month - 1)] + " " + clock, false, ""};
}

}  // namespace

std::string field_label(const std::string& key) {
  std::string base = key;
  std::string repeat;
  // A repeated field is keyed "name_2", "name_3"...
  if (const auto u = key.rfind('_'); u != std::string::npos && u + 1 < key.size() &&
                                     std::all_of(key.begin() + static_cast<std::ptrdiff_t>(u + 1), key.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; })) {
    base = key.substr(0, u);
    repeat = " (" + key.substr(u + 1) + ")";
  }
  const auto& names = field_names();
  // The repeat number is put in brackets only for a known base name: "name_2" gives "name (2)". An
  // unknown key falls through whole, so "foo_2" becomes "foo 2".
  if (const auto it = names.find(base); it != names.end()) return it->second + repeat;
  std::string label = key;
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}

shown_value field_value(const std::string& key, const json& value) {
  // A date field that is not a JSON string skips the date check and is shown unflagged as its
  // JSON.
  if (is_datetime_key(key) && value.is_string()) return datetime_value(value.get<std::string>());
  return {value_text(value), false, ""};
}

std::string message_label(const std::string& key) {
  static const std::map<std::string, std::string> names{
      {"standard", "sent as"},          {"type", "message type"},
      {"status", "status"},             {"checksum_ok", "checksum"},
      {"time", "starts at"},            {"end_time", "ends at"},
      {"extra_bytes", "bytes after it"}, {"skipped_bytes", "bytes skipped"},
      {"keys", "keys received"},        {"bytes", "message bytes"},
  };
  if (const auto it = names.find(key); it != names.end()) return it->second;
  std::string label = key;
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}

shown_value message_value(const std::string& key, const json& value) {
  // A wrong checksum is flagged with an empty reason, so code that shows the flag must cope with
  // flagged being true and flag empty.
  if (key == "checksum_ok" && value.is_boolean()) return {value.get<bool>() ? "correct" : "wrong", !value.get<bool>(), ""};
  if ((key == "time" || key == "end_time") && value.is_number()) return {fixed(value.get<double>(), 2) + " s", false, ""};
  // The keys of a caller ID sent as keys: a string of them, or a list of
  // keys (strings, or objects naming their "key") as a string of them.
  if (key == "keys" && value.is_array()) {
    // ["1", {"key": "2"}] becomes "12", and an empty list an empty string. One element of another
    // shape gives up the joining, and the whole list is shown as JSON so that nothing is lost.
    std::string keys;
    for (const auto& k : value) {
      if (k.is_string()) keys += k.get<std::string>();
      else if (k.is_object() && k.contains("key")) keys += value_text(k["key"]);
      else return {value_text(value), false, ""};
    }
    return {keys, false, ""};
  }
  // Values not named here, and types below, fall through to value_text and appear as they came.
  if (key == "standard" && value.is_string()) {
    const std::string s = value.get<std::string>();
    if (s == "fsk") return {"FSK tones", false, ""};
    if (s == "dtmf") return {"DTMF keys", false, ""};
  }
  if (key == "type" && value.is_string()) {
    const std::string s = value.get<std::string>();
    if (s == "mdmf") return {"multiple data message (MDMF)", false, ""};
    if (s == "sdmf") return {"single data message (SDMF)", false, ""};
    if (s == "message_waiting") return {"message waiting", false, ""};
  }
  return {value_text(value), false, ""};
}

}  // namespace tessic::report
