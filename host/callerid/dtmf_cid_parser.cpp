/*
 * Judges a key sequence in a single scan that yields both a length and a verdict. Parsing cuts the
 * keys at that length and reads a number or absence only from an ok message; the burst check also
 * requires the length to cover the whole input. No state is kept between calls.
 */
#include "host/callerid/dtmf_cid_parser.h"

namespace tessic::callerid {
namespace {

bool is_digit(char k) { return k >= '0' && k <= '9'; }
bool is_end(char k) { return k == kDtmfEnd || k == kDtmfEndHash; }

// The verdict on keys[0..n): the keys a message takes and how it stands.
struct scan {
  std::size_t length = 0;
  dtmf_cid_status status = dtmf_cid_status::truncated;
};

scan scan_message(std::string_view keys) {
  if (keys.empty() || !starts_dtmf_cid(keys[0])) return {0, dtmf_cid_status::bad_key};
  const bool absence = keys[0] == kDtmfAbsenceStart;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const char k = keys[i];
    if (is_digit(k)) {
      // The index equals the digit's position after B, so a third digit is refused: "B001" gives
      // length 4 and bad_key.
      if (absence && i > 2) return {i + 1, dtmf_cid_status::bad_key};  // B takes two digits
      continue;
    }
    if (is_end(k)) {
      // For B, index 3 means exactly two digits came before, and only C may end it. Otherwise one
      // digit is enough and either end key will do: "A5#" is ok, "AC" is not.
      const bool fits = absence ? i == 3 && k == kDtmfEnd : i > 1;
      return {i + 1, fits ? dtmf_cid_status::ok : dtmf_cid_status::bad_key};
    }
    return {i + 1, dtmf_cid_status::bad_key};
  }
  return {keys.size(), dtmf_cid_status::truncated};
}

}  // namespace

std::string_view dtmf_cid_status_name(dtmf_cid_status s) {
  switch (s) {
    case dtmf_cid_status::ok: return "ok";
    case dtmf_cid_status::truncated: return "truncated";
    case dtmf_cid_status::bad_key: return "bad_key";
  }
  return "?";
}

bool starts_dtmf_cid(char key) {
  return key == kDtmfNumberStart || key == kDtmfNumberStartD || key == kDtmfAbsenceStart;
}

std::size_t dtmf_cid_length(std::string_view keys) {
  if (keys.empty() || !starts_dtmf_cid(keys[0])) return 0;
  return scan_message(keys).length;
}

dtmf_cid_message parse_dtmf_cid(std::string_view keys) {
  dtmf_cid_message m;
  const scan s = scan_message(keys);
  // Length 0 means no valid start key; the whole input is then kept as the message's keys.
  m.keys = std::string(keys.substr(0, s.length == 0 ? keys.size() : s.length));
  m.status = s.status;
  if (m.status != dtmf_cid_status::ok) return m;
  // An ok message has at least three keys, so the subtraction cannot wrap: "A5C" leaves "5".
  const std::string_view body = std::string_view(m.keys).substr(1, m.keys.size() - 2);
  if (m.keys[0] == kDtmfAbsenceStart) {
    m.number_absence = body == kDtmfAbsenceUnavailable ? "unavailable"
                       : body == kDtmfAbsencePrivate   ? "private"
                                                       : std::string(body);
  } else if (m.keys[0] == kDtmfNumberStartD && m.keys.back() == kDtmfEndHash && body.size() == 1 &&
             body[0] >= '1' && body[0] <= '3') {
    static constexpr const char* kOlder[] = {"private", "international", "unavailable"};
    // "D2#" picks index 1, "international"; "D2C" and "D12#" are plain numbers.
    m.number_absence = kOlder[body[0] - '1'];
  } else {
    m.number = std::string(body);
  }
  return m;
}

std::optional<dtmf_cid_message> dtmf_cid_of_burst(std::string_view burst) {
  // An empty burst has length 0, equal to its size, hence the separate test. "A12C5" has length 4
  // of 5 and is refused.
  if (dtmf_cid_length(burst) != burst.size() || burst.empty()) return std::nullopt;
  dtmf_cid_message m = parse_dtmf_cid(burst);
  // "A12" passes the length test but is truncated.
  if (m.status != dtmf_cid_status::ok) return std::nullopt;
  return m;
}

}  // namespace tessic::callerid
