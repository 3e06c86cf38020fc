/*
 * Names one likely cause for a burst that failed, with a sentence for the reader. judge_burst
 * first weighs the measurements in the record's diagnostics against the limits below, since a bad
 * signal explains a bad status better than the status itself. Only when no measurement is past its
 * limit, or none is there, does it fall back on the status. The first match wins, so the order of
 * the checks is the order of precedence.
 */
#include "host/report/burst_verdict.h"

#include "host/report/html_text.h"

#include <cmath>
#include <algorithm>
#include <initializer_list>
#include <optional>

namespace tessic::report {
namespace {

// Limits of the receiver (docs/quality.md): every message down to about
// -56 dBm0 and 10 dB SNR is received; tones 2 % off and 10 dB of twist cost
// nothing measurable. A burst near or past one of them is called by it.
constexpr double kQuietDbm0 = -50.0;
// Set 2 dB above the 10 dB quoted in the message, so a burst at 11 dB is already called too noisy.
constexpr double kNoisyDb = 12.0;
constexpr double kOffsetPercent = 2.5;
constexpr double kTwistDb = 10.0;
// The DTMF detector (docs/quality.md): keys down to -31 dBm0 a tone, 9 dB of
// twist, 1.5 % off frequency.
constexpr double kQuietKeyDbm0 = -29.0;
// Tighter than the 9 dB quoted in the message: a key with 8.5 dB of twist is already reported.
constexpr double kKeyTwistDb = 8.0;
constexpr double kKeyOffsetPercent = 1.5;

// A number at a path of keys inside the diagnostics, if there is one.
std::optional<double> number_at(const json& j, std::initializer_list<const char*> path) {
  // Walks down by pointer, copying nothing. A missing key, a step into something that is not an
  // object, or a value that is not a number all give nullopt, and the check that wanted the number
  // is then skipped.
  const json* p = &j;
  for (const char* k : path) {
    if (!p->is_object()) return std::nullopt;
    const auto it = p->find(k);
    if (it == p->end()) return std::nullopt;
    p = &*it;
  }
  if (!p->is_number()) return std::nullopt;
  return p->get<double>();
}

}  // namespace

// The record must be a JSON object, and its status, if present, a string: value() throws on any
// other type. A valid message returns an empty cause and detail, which callers can test for.
burst_verdict judge_burst(const json& r) {
  const std::string status = r.value("status", "");
  if (status == "ok") return {};
  const auto d = r.find("diagnostics");
  // An array under "keys" is what tells a DTMF caller ID from an FSK one; the two have different
  // limits and differently shaped diagnostics.
  if (d != r.end() && d->is_object() && d->contains("keys") && (*d)["keys"].is_array()) {
    // A DTMF caller ID: the worst of its keys' tones.
    std::optional<double> quietest, twist, offset;
    for (const auto& k : (*d)["keys"]) {
      for (const char* group : {"row", "column"}) {
        // value_or(*l) lets the first level found seed the minimum. Starting from 0.0, as the two
        // maxima below do, would invent a level that no key had.
        if (const auto l = number_at(k, {group, "dbm0"})) quietest = std::min(quietest.value_or(*l), *l);
        if (const auto o = number_at(k, {group, "offset_pct"})) offset = std::max(offset.value_or(0.0), std::abs(*o));
      }
      if (const auto t = number_at(k, {"twist_db"})) twist = std::max(twist.value_or(0.0), std::abs(*t));
    }
    // Level is judged before offset and twist, so a key that is both weak and off frequency is
    // reported as too quiet. The comparison is strict: exactly -29.0 dBm0 passes.
    if (quietest && *quietest < kQuietKeyDbm0)
      return {"too quiet", "A key's tone arrived at " + fixed(*quietest, 1) +
                               " dBm0, near or below the detector's limit of -31 dBm0 a tone."};
    if (offset && *offset > kKeyOffsetPercent)
      return {"tones off frequency", "A key's tone was " + fixed(*offset, 1) +
                                         " % off its nominal frequency; the detector takes 1.5 %."};
    if (twist && *twist > kKeyTwistDb)
      return {"too much twist", "A key's two tones differ by " + fixed(*twist, 1) +
                                    " dB; the detector takes about 9 dB."};
  } else if (d != r.end() && d->is_object()) {
    const auto level = number_at(*d, {"level_dbm0"});
    const auto snr = number_at(*d, {"snr_db"});
    const auto mark_off = number_at(*d, {"mark", "offset_pct"});
    const auto space_off = number_at(*d, {"space", "offset_pct"});
    const auto twist = number_at(*d, {"twist_db"});
    if (level && *level < kQuietDbm0)
      return {"too quiet", "The burst arrived at " + fixed(*level, 1) +
                               " dBm0, near or below the receiver's limit of about -56 dBm0: check the line's "
                               "attenuation and the recorder's input gain."};
    if (snr && *snr < kNoisyDb)
      return {"too noisy", "The signal stood only " + fixed(*snr, 1) +
                               " dB above the noise; below about 10 dB messages are lost: check the line for "
                               "hum, crosstalk or a noisy interface."};
    // A tone without an offset counts as 0, so one measured tone is enough. With mark at -3.1 and
    // space at 0.4, off is 3.1 and the burst is called off frequency.
    const double off = std::max(mark_off ? std::abs(*mark_off) : 0.0, space_off ? std::abs(*space_off) : 0.0);
    if (off > kOffsetPercent)
      return {"tones off frequency", "A tone was " + fixed(off, 1) +
                                         " % off its nominal frequency: the exchange or a converter on the way "
                                         "shifts the tones, or the burst is of another standard."};
    // Compared by size but printed with its sign, which keeps the direction of the tilt visible:
    // -12.0 is reported as -12.0 dB.
    if (twist && std::abs(*twist) > kTwistDb)
      return {"too much twist", "The mark and space tones differ by " + fixed(*twist, 1) +
                                    " dB: the line's frequency response tilts the signal."};
  }
  // Reached when the measurements gave no cause. From here the status alone decides, and
  // diagnostics within the limits are not mentioned.
  if (status == "truncated")
    return {"truncated", "The message ended before the count of bytes its length byte announces: the burst was cut "
                         "off (the handset lifted, a ring, the recording's end) or the signal dropped out in it."};
  if (status == "bad_key")
    return {"a key out of place", "A key arrived that cannot stand there in a caller-ID message sent as keys: a "
                                  "key lost or a stray one between them."};
  if (status == "empty")
    return {"no message", "The mark was heard but no character followed it: the burst ended, or was cut off, "
                          "right after its mark."};
  if (status == "bad_checksum")
    return {"corrupted", "Every byte arrived but the checksum does not match: bits were flipped in transit, "
                         "usually by noise or a dropout."};
  if (status == "unknown_type")
    return {"unknown message type", "The checksum holds but the type byte is not one of a caller-ID message: a "
                                    "service this host does not know, or a burst framed from a wrong start."};
  if (status == "bad_parameter")
    return {"malformed", "The checksum holds but the fields do not fit the message's length: the sender's fault."};
  // A status not handled above becomes the cause itself, so a new one still shows up in the
  // report; an empty or missing one reads "unknown".
  return {status.empty() ? "unknown" : status, "The message did not decode (" + status + ")."};
}

}  // namespace tessic::report
