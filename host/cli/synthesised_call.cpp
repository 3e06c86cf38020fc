/*
 * Builds a test call as one audio signal laid out along a timeline, plus the line events that
 * match it. The settings are checked first. Then comes the caller ID, either an FSK burst after
 * the ring or DTMF keys before it, and then the pressed keys and closing silence. Each stage takes
 * its start time from the length of the audio so far, so the stages must stay in order. The ring
 * and hook changes exist only as events; the audio is silent there.
 */
#include "host/cli/synthesised_call.h"

#include "host/text/charset.h"

#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/signal.h"
#include "tessic_vtool.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace tessic::cli {
namespace {

// Where things happen, in seconds from the start.
constexpr double kRingAt = 0.2;
constexpr double kBurstAt = 0.5;
constexpr double kHookOffAfterBurst = 0.4;
constexpr double kKeysAfterHookOff = 0.3;
constexpr double kHookOnAfterKeys = 0.3;
constexpr double kEndAfterHookOn = 0.3;

// Rounds to the nearest sample, so a time made by seconds_of converts back to the same count.
std::size_t samples_of(double seconds) { return static_cast<std::size_t>(std::llround(seconds * synth::kSampleRate)); }
double seconds_of(std::size_t samples) { return static_cast<double>(samples) / synth::kSampleRate; }

// True for an empty string, so callers check the length themselves.
bool all_digits(const std::string& s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// DTMF caller ID: 60 ms tones and pauses, well before the ring.
constexpr double kDtmfCidAt = 0.3;
constexpr double kDtmfCidToneMs = 60.0;
constexpr double kRingAfterDtmfCid = 0.3;
constexpr double kHookOffAfterRing = 0.6;

}  // namespace

// For number 5551234567, variant a gives A5551234567C, d gives D5551234567C and danish gives
// A5551234567#.
std::string dtmf_cid_keys(const std::string& variant, const std::string& number) {
  const bool danish = variant == "danish";
  if (variant != "a" && variant != "d" && !danish)
    throw std::invalid_argument("unknown DTMF caller-ID variant '" + variant + "' (a, d or danish)");
  if (number == "O") return danish ? "D3#" : "B00C";
  if (number == "P") return danish ? "D1#" : "B10C";
  if (number == "I" && danish) return "D2#";
  if (number.empty() || !all_digits(number))
    throw std::invalid_argument("a DTMF caller ID sends digits (or O, P" + std::string(danish ? ", I" : "") + ")");
  return (variant == "d" ? "D" : "A") + number + (danish ? "#" : "C");
}

std::string local_datetime_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  // tm_mon counts from 0, hence the + 1: 7 March, 09:05 gives 03070905. The % 100 keeps each field
  // to two digits, so the text fits buf.
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d", (local.tm_mon + 1) % 100, local.tm_mday % 100,
                local.tm_hour % 100, local.tm_min % 100);
  return buf;
}

synthesised_call synthesise_call(const call_settings& s) {
  const std::string datetime = s.datetime.empty() ? local_datetime_now() : s.datetime;
  if (datetime.size() != 8 || !all_digits(datetime))
    throw std::invalid_argument("the date/time must be 8 digits MMDDHHMM, not '" + datetime + "'");
  const auto name = text::utf8_to_latin1(s.name);
  if (!name) throw std::invalid_argument("the name must be UTF-8 text of Latin-1 characters");
  for (const char k : s.dtmf)
    if (!synth::dtmf_frequencies(k)) throw std::invalid_argument(std::string("no DTMF key '") + k + "'");
  // Written as negated comparisons so that NaN is refused too; a pause of 0 is accepted.
  if (!(s.tone_ms > 0.0) || !(s.pause_ms >= 0.0)) throw std::invalid_argument("DTMF tone and pause must be positive");

  synthesised_call call;
  synth::signal audio;
  double ring_at = kRingAt;
  double hook_off = 0.0;
  if (s.dtmf_caller_id) {
    call.cid_keys = dtmf_cid_keys(s.dtmf_cid_variant, s.number);
    synth::dtmf_params cid;
    cid.dbm0 = s.dtmf_dbm0;
    cid.tone_ms = kDtmfCidToneMs;
    cid.pause_ms = kDtmfCidToneMs;
    audio = synth::silence(samples_of(kDtmfCidAt));
    call.burst_start = kDtmfCidAt;
    synth::append(audio, synth::dtmf_sequence(call.cid_keys, cid));
    // Takes one pause length off the end, so that silence does not count in the power the noise is
    // set against.
    call.burst_end = seconds_of(audio.size()) - kDtmfCidToneMs / 1000.0;
    ring_at = seconds_of(audio.size()) + kRingAfterDtmfCid;
    hook_off = ring_at + kHookOffAfterRing;
  } else {
    if (s.sdmf) {
      call.message = synth::sdmf_message(datetime, s.number);
    } else {
      synth::mdmf_message m;
      m.date_time(datetime);
      // O or P sends a reason for absence instead of a number; an empty number sends neither.
      if (s.number == "O" || s.number == "P")
        m.number_absence(s.number[0]);
      else if (!s.number.empty())
        m.number(s.number);
      if (!name->empty()) m.name(*name);
      call.message = m.bytes();
    }

    synth::fsk_params fsk;
    fsk.standard = s.standard;
    fsk.dbm0 = s.fsk_dbm0;
    fsk.seed = s.seed;
    audio = synth::silence(samples_of(kBurstAt));
    const synth::signal burst = synth::fsk_caller_id(call.message, {}, fsk);
    synth::append(audio, burst);
    call.burst_start = kBurstAt;
    call.burst_end = seconds_of(audio.size());
    hook_off = call.burst_end + kHookOffAfterBurst;
  }
  // Pads up to an absolute time. hook_off lies after the end of the audio in both branches, so the
  // unsigned subtraction cannot wrap; after an FSK burst the gap is 0.4 + 0.3 s, or 5600 samples.
  synth::append(audio, synth::silence(samples_of(hook_off + kKeysAfterHookOff) - audio.size()));
  synth::dtmf_params dp;
  dp.dbm0 = s.dtmf_dbm0;
  dp.twist_db = 0.0;
  dp.tone_ms = s.tone_ms;
  dp.pause_ms = s.pause_ms;
  for (const char k : s.dtmf) {
    // Noted before the key is appended, so the time is the tone's start.
    call.keys.push_back({seconds_of(audio.size()), k});
    synth::append(audio, synth::dtmf_key(k, dp));
  }
  const double hook_on = seconds_of(audio.size()) + kHookOnAfterKeys;
  synth::append(audio, synth::silence(samples_of(hook_on + kEndAfterHookOn) - audio.size()));

  // Tests for presence, so 0 dB still adds noise. It runs once the audio is complete, so the
  // silences get noise too.
  if (s.snr_db)
    synth::add_noise_snr(audio, *s.snr_db, s.seed ^ 0xC0FFEEull, samples_of(call.burst_start),
                         samples_of(call.burst_end));
  call.pcm = synth::to_pcm(audio);
  call.events = {{0.0, TESSIC_EVENT_PLUG_IN},
                 {ring_at, TESSIC_EVENT_RINGING},
                 {hook_off, TESSIC_EVENT_HOOK_OFF},
                 {hook_on, TESSIC_EVENT_HOOK_ON}};
  return call;
}

std::string events_file_text(const synthesised_call& call, const std::string& audio_name) {
  std::string out = "# Line events of " + audio_name + ": SECONDS EVENT\n";
  char buf[64];
  for (const auto& e : call.events) {
    std::snprintf(buf, sizeof buf, "%.3f %s\n", e.seconds, std::string(events::event_name(e.code)).c_str());
    out += buf;
  }
  return out;
}

}  // namespace tessic::cli
