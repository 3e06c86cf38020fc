// Measurements of one caller-ID FSK burst on the raw line audio: why caller
// ID failed on a line (the level, the exchange's tones or timing, the noise).
//
// The burst is found around the decoder's carrier notice, which comes once
// the mark has been heard, at about the first start bit:
//   seizure  alternating space and mark bits (may be absent),
//   mark     steady mark tone,
//   message  the framed characters, from the first start bit to the last
//            stop bit (a mark sent after it is not part of the message).
// The mark frequency is the periodogram peak over the mark; the seizure
// alternates the two tones bit by bit with continuous phase, so its strongest
// line lies exactly halfway between them, at (mark + space) / 2, whatever the
// levels and the bit rate: the space frequency follows from the two. The
// amplitudes come from a least-squares fit of a phase-continuous alternation
// to the seizure (and, for the mark, its own line as well). Levels follow
// G.711 (a full-scale sine is +3.14 dBm0); the burst's level is the mean of
// the two tones' levels in dB, the twist their difference (mark minus space).
// The noise is the median 20 ms power in the half second before the burst,
// in the telephone band (300-3400 Hz) less 100 Hz either side of the mark
// and the space, scaled to the whole band (so DC, its drift after a line
// reversal, a ring and the burst's own tones do not count); the SNR is the
// burst's power in the same band less that noise, over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessic::diagnostics {

enum class fsk_kind { unknown, bell202, v23 };

// "bell202", "v23" or "unknown".
std::string_view fsk_kind_name(fsk_kind k);

// A measured tone against its nominal frequency.
struct measured_tone {
  double hz = 0.0;
  double nominal_hz = 0.0;
  double dbm0 = 0.0;  // level of the tone alone
  double offset_hz() const { return hz - nominal_hz; }
  double offset_pct() const { return 100.0 * (hz - nominal_hz) / nominal_hz; }
};

struct fsk_burst_diagnostics {
  fsk_kind standard = fsk_kind::unknown;  // by the measured mark tone
  std::optional<measured_tone> mark;
  std::optional<measured_tone> space;     // needs a seizure of at least kMinSeizureMs
  std::optional<double> level_dbm0;       // mean of the two tones' levels in dB (the mark's alone without space)
  std::optional<double> twist_db;         // mark level minus space level
  std::optional<double> noise_dbm0;       // in the silence before the burst, 300-3400 Hz
  std::optional<double> snr_db;           // burst power (noise removed) over noise power, 300-3400 Hz

  // Sample positions in the audio (8 kHz) and lengths in milliseconds.
  std::size_t start_sample = 0;    // first sample of the burst (seizure, or mark without one)
  std::size_t mark_sample = 0;     // start of the steady mark
  std::size_t message_sample = 0;  // start of the characters
  std::size_t end_sample = 0;      // end of the modulation (one past)
  double seizure_ms = 0.0;
  unsigned seizure_bits = 0;       // alternations: seizure length at 1200 bit/s
  double mark_ms = 0.0;
  // First start bit to the last stop bit; none when no byte came. The end is
  // found from the last byte's value, when given, as the end of its last
  // space bit (found by a discriminator on the audio) and the mark bits
  // after it through the stop bit; otherwise, or when that is not found, to
  // the end of the modulation (a mark after the stop bit included).
  std::optional<double> message_ms;
  std::optional<double> after_ring_ms;  // start of the burst after the first ring (negative: before it)
};

// Shortest stretch that counts as a seizure, and shortest steady mark that
// makes a burst.
inline constexpr double kMinSeizureMs = 20.0;
inline constexpr double kMinMarkMs = 20.0;

struct burst_hints {
  std::size_t carrier_sample = 0;          // where the carrier notice came (start of its block)
  std::optional<std::size_t> last_byte_sample;  // end of the block of the message's last byte
  std::optional<std::size_t> first_ring_sample;
  std::optional<uint8_t> last_byte;  // its value: how many mark bits end it after its last space bit
};

// Nullopt when no FSK mark is found before the carrier notice (no burst to
// measure). Pure: depends on the audio and the hints only.
std::optional<fsk_burst_diagnostics> measure_fsk_burst(std::span<const int16_t> audio, const burst_hints& hints);

}  // namespace tessic::diagnostics
