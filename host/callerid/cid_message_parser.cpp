/*
 * Splits a caller-ID message (type, length, body, checksum) into parameters and turns their values
 * into text. parse_cid_message cuts the input at the declared length, picks a splitter by the type
 * byte and reduces the outcome to one status, keeping the fields it found. The single-data
 * splitters give their fixed layouts the same parameter types as the multiple-data one, so find
 * and describe_parameter work on either form.
 */
#include "host/callerid/cid_message_parser.h"

#include "host/text/charset.h"

#include <algorithm>

namespace tessic::callerid {

using namespace cid_format;

namespace {

bool is_multiple_data(uint8_t type) {
  return type == kTypeMdmf || type == kTypeMessageWaiting || type == kTypeAdviceOfCharge || type == kTypeSms;
}

// Splits a body of type, length, value parameters. Stops at the first one that
// does not fit; returns false then.
bool split_parameters(std::span<const uint8_t> body, std::vector<cid_parameter>& out) {
  // Never passes body.size(), so the subtractions below cannot wrap around.
  std::size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 2) return false;
    const uint8_t type = body[at];
    const std::size_t length = body[at + 1];
    at += 2;
    // Compared with what is left, after the two header bytes. In the body 02 03 35 35 the length
    // is 3 but 2 bytes remain, so it fails; parameters split before that stay in out. A length of
    // 0 is valid and gives an empty value.
    if (length > body.size() - at) return false;
    out.push_back({type, {body.begin() + static_cast<std::ptrdiff_t>(at),
                          body.begin() + static_cast<std::ptrdiff_t>(at + length)}});
    at += length;
  }
  return true;
}

// The body has no inner lengths: a date and time of fixed size, then the number up to the end.
bool split_sdmf(std::span<const uint8_t> body, std::vector<cid_parameter>& out) {
  if (body.size() < kSdmfDateTimeLength) return false;
  out.push_back({kParamDateTime, {body.begin(), body.begin() + kSdmfDateTimeLength}});
  const auto rest = body.subspan(kSdmfDateTimeLength);
  // A date and time alone is a valid message; no number parameter is added.
  if (rest.empty()) return true;
  // Only a lone letter O or P stands for a missing number; a lone digit such as "5" is still a
  // number.
  const bool absence = rest.size() == 1 && (rest[0] == 'O' || rest[0] == 'P');
  out.push_back({absence ? kParamNumberAbsence : kParamNumber, {rest.begin(), rest.end()}});
  return true;
}

// The whole body is the indicator; an empty one indicates nothing.
bool split_sdmf_message_waiting(std::span<const uint8_t> body, std::vector<cid_parameter>& out) {
  if (body.empty()) return false;
  out.push_back({kParamVisualIndicator, {body.begin(), body.end()}});
  return true;
}

}  // namespace

std::string_view status_name(parse_status s) {
  switch (s) {
    case parse_status::ok: return "ok";
    case parse_status::empty: return "empty";
    case parse_status::truncated: return "truncated";
    case parse_status::bad_checksum: return "bad_checksum";
    case parse_status::unknown_type: return "unknown_type";
    case parse_status::bad_parameter: return "bad_parameter";
    case parse_status::trailing_bytes: return "trailing_bytes";
  }
  return "?";
}

// Returns the first match when a type occurs twice. The pointer leads into this message's
// parameters, so it is valid only while they are alive and unchanged.
const cid_parameter* cid_message::find(uint8_t parameter_type) const {
  for (const auto& p : parameters)
    if (p.type == parameter_type) return &p;
  return nullptr;
}

cid_message parse_cid_message(std::span<const uint8_t> bytes) {
  cid_message m;
  if (bytes.empty()) return m;
  m.type = bytes[0];
  if (bytes.size() < 2) {
    m.bytes.assign(bytes.begin(), bytes.end());
    m.status = parse_status::truncated;
    return m;
  }
  m.declared_length = bytes[1];
  // The 3 are the type, length and checksum bytes: a declared length of 10 makes 13 bytes in all.
  const std::size_t total = m.declared_length + 3;
  if (bytes.size() < total) {
    // What arrived is kept for display, but no fields are split and the checksum is not tested, as
    // its byte is not there.
    m.bytes.assign(bytes.begin(), bytes.end());
    m.status = parse_status::truncated;
    return m;
  }
  m.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(total));
  m.trailing = bytes.size() - total;

  // Tested on the trimmed copy, so trailing bytes do not enter the sum.
  m.checksum_ok = checksum_ok(m.bytes);

  // The fields are split even under a wrong checksum, so that a damaged
  // message can still be read; the verdict says it is not to be trusted.
  const auto body = std::span<const uint8_t>(m.bytes).subspan(2, m.declared_length);
  bool layout_ok = true;
  bool known = true;
  if (m.type == kTypeSdmf)
    layout_ok = split_sdmf(body, m.parameters);
  else if (m.type == kTypeSdmfMessageWaiting)
    layout_ok = split_sdmf_message_waiting(body, m.parameters);
  else if (is_multiple_data(m.type))
    layout_ok = split_parameters(body, m.parameters);
  else
    known = false;

  // The order decides which problem is named when there are several. A wrong checksum comes first
  // because the type and length bytes may themselves be damaged; trailing bytes come last, and
  // m.trailing counts them under the other verdicts too.
  if (!m.checksum_ok)
    m.status = parse_status::bad_checksum;
  else if (!known)
    m.status = parse_status::unknown_type;
  else if (!layout_ok)
    m.status = parse_status::bad_parameter;
  else if (m.trailing > 0)
    m.status = parse_status::trailing_bytes;
  else
    m.status = parse_status::ok;
  return m;
}

std::string_view message_type_name(uint8_t type) {
  switch (type) {
    case kTypeSdmf: return "sdmf";
    case kTypeSdmfMessageWaiting: return "sdmf_message_waiting";
    case kTypeMdmf: return "mdmf";
    case kTypeMessageWaiting: return "message_waiting";
    case kTypeAdviceOfCharge: return "advice_of_charge";
    case kTypeSms: return "sms";
    // An empty name marks an unknown type.
    default: return {};
  }
}

parameter_info describe_parameter(uint8_t type) {
  using k = parameter_kind;
  switch (type) {
    case kParamDateTime: return {"datetime", k::text};
    case kParamNumber: return {"number", k::text};
    case kParamCalledNumber: return {"called_number", k::text};
    case kParamNumberAbsence: return {"number_absence", k::absence};
    case kParamName: return {"name", k::text};
    case kParamNameAbsence: return {"name_absence", k::absence};
    case kParamVisualIndicator: return {"visual_indicator", k::indicator};
    case kParamMessageId: return {"message_id", k::binary};
    case kParamLastMessageNumber: return {"last_message_number", k::text};
    case kParamComplementaryDateTime: return {"complementary_datetime", k::text};
    case kParamComplementaryNumber: return {"complementary_number", k::text};
    case kParamCallType: return {"call_type", k::binary};
    case kParamFirstCalledNumber: return {"first_called_number", k::text};
    case kParamMessageCount: return {"message_count", k::binary};
    case kParamForwardedCallType: return {"forwarded_call_type", k::binary};
    case kParamCallingUserType: return {"calling_user_type", k::binary};
    case kParamRedirectingNumber: return {"redirecting_number", k::text};
    // An unknown parameter gets an empty name and counts as binary, since nothing is known about
    // its content.
    default: return {{}, k::binary};
  }
}

// Any value other than the two one-letter codes is passed on as text, so an unexpected reason
// stays visible.
std::string absence_reason(std::span<const uint8_t> value) {
  if (value.size() == 1 && value[0] == 'O') return "unavailable";
  if (value.size() == 1 && value[0] == 'P') return "private";
  return text::latin1_to_utf8(value);
}

std::string indicator_state(std::span<const uint8_t> value) {
  const auto all = [&value](uint8_t b) {
    // std::all_of is true for an empty range, hence the separate test for empty.
    return !value.empty() && std::all_of(value.begin(), value.end(), [b](uint8_t v) { return v == b; });
  };
  // The state is either one byte or one character three times over. Anything else comes back as
  // hex: two bytes of 0x42 give "42 42", not "on".
  if ((value.size() == 1 && value[0] == 0xFF) || (value.size() == 3 && all(0x42))) return "on";
  if ((value.size() == 1 && value[0] == 0x00) || (value.size() == 3 && all(0x6F))) return "off";
  return hex_bytes(value);
}

// Two digits per byte with a space between, so 0x0A 0xFF gives "0a ff"; empty input gives an empty
// string.
std::string hex_bytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace tessic::callerid
