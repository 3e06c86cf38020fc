// Caller ID sent as DTMF keys on hook, before the first ring.
//
//   A <digits> C      calling number (C ends it; # in the older Danish form)
//   D <digits> C      calling number, the variant that starts with D (or #)
//   B <two digits> C  reason for absence: 00 unavailable, 10 private
//   D1#  D2#  D3#     older form: private (restricted), international, unavailable
// Digits are 0-9. Every key sequence gives a verdict.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessic::callerid {

// Start and end keys.
inline constexpr char kDtmfNumberStart = 'A';
inline constexpr char kDtmfAbsenceStart = 'B';
inline constexpr char kDtmfEnd = 'C';
inline constexpr char kDtmfNumberStartD = 'D';
inline constexpr char kDtmfEndHash = '#';
// Absence codes after B.
inline constexpr std::string_view kDtmfAbsenceUnavailable = "00";
inline constexpr std::string_view kDtmfAbsencePrivate = "10";

enum class dtmf_cid_status {
  ok,
  truncated,  // no end key came
  bad_key,    // a key that cannot stand where it is
};

std::string_view dtmf_cid_status_name(dtmf_cid_status s);

struct dtmf_cid_message {
  std::string keys;  // as sent, start through end key
  dtmf_cid_status status = dtmf_cid_status::truncated;
  std::optional<std::string> number;          // ok messages only
  std::optional<std::string> number_absence;  // "unavailable", "private", "international" or the code as sent
};

// True for a key that starts a caller-ID message.
bool starts_dtmf_cid(char key);

// How many keys from the front form one message: through its end key, up to
// the first key that cannot stand there (included), or all of them. 0 when
// the first key starts no message.
std::size_t dtmf_cid_length(std::string_view keys);

// Parses the message at the front of keys (dtmf_cid_length of them). Pure.
dtmf_cid_message parse_dtmf_cid(std::string_view keys);

// The caller ID that a whole burst of keys is: its start key first, at least
// one digit, its end key last, every key in its place. Nullopt for any other
// burst (plain keys, a lone start key heard in speech, a message broken off
// or with keys before or after it).
std::optional<dtmf_cid_message> dtmf_cid_of_burst(std::string_view burst);

}  // namespace tessic::callerid
