// Objectives of the caller-ID coefficient design, measured through the real
// decoder (cid_decoder with a candidate's tables loaded into its coefficient
// fields) on a fixed corpus of synthesised signals:
//
//   - overdrive: bursts generated 1, 3, 6 and 10 dB above full scale and
//     clipped to 16 bits (a recorder input set too hot), 30 dB SNR; and the
//     largest overdrive at which no filter accumulator wraps;
//   - noise margin: messages at -20 dBm0 with 8 and 9 dB SNR;
//   - twist: tones 2 % off with 10 dB of twist, 20 dB SNR;
//   - bursts as outside generators make them (MDMF, 300 seizure and 180 mark
//     bits, the samples at a random fraction of a sample against the bits,
//     the tone switched on the samples): the +2 %, -10 dB corner with no
//     noise at -20 and -30 dBm0 and with 20 dB SNR at -20 dBm0, messages at
//     -20 dBm0 with 8 dB SNR, and clean bursts at -13 dBm0 with 7 samples a
//     bit (as minimodem writes them at 8000 Hz); and messages at -20 dBm0
//     with 10 dB SNR;
//   - DTMF on hook: random keys (40-500 ms tones, 40-300 ms pauses, each tone
//     -25 to -3 dBm0, column tone -4 to +8 dB above the row tone, white noise
//     at -55 dBm0), and key
//     sequences in the DTMF caller-ID formats, counted in carrier notices;
//   - sums of tones: steady 2-3 tone sums, counted in carrier notices;
//   - the hard limits that the unit tests hold: mark above and space below
//     the slicing level with margin at every level, and no wrap for
//     full-scale sines and full-scale FSK.
//
// The corpus depends only on the corpus options and is generated once, so
// that candidates are compared on exactly the same signals.
#pragma once

#include "tools/cid_design/design.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tessic {
class cid_decoder;
}

namespace tessic::cid_design {

// Loads a candidate's tables into a decoder's coefficient fields.
void load_tables(cid_decoder& d, const tables& t);

inline constexpr std::array<double, 4> kOverdrives = {1.0, 3.0, 6.0, 10.0};  // dB above full scale
// Conditions of the bursts made as outside generators make them; see corpus::outside.
inline constexpr int kOutsideKinds = 5;

struct corpus_options {
  int clip_messages = 200;        // per overdrive and standard
  int snr_messages = 1000;        // per SNR and standard
  int twist_messages = 200;       // per corner and standard
  int outside_messages = 200;     // per outside condition and standard
  double dtmf_minutes = 60.0;     // random keys on hook
  int dtmf_cid_sequences = 1000;  // DTMF caller-ID key sequences
  double tone_minutes = 60.0;     // per band of the tone sums
  unsigned threads = 4;
  uint64_t seed = 1;
};

// A message as the decoder sees it, with the bytes it must deliver.
struct message_signal {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> bytes;
};

// A random caller-ID message: MDMF (date and time, 10-digit number,
// 15-character name) or SDMF.
std::vector<uint8_t> random_cid_message(uint64_t seed, bool sdmf);

// The random DTMF keys on hook of the corpus, n samples of them.
std::vector<int16_t> dtmf_on_hook(std::size_t n, uint64_t seed);
// One call's DTMF caller-ID: a start key (A, B or D), 6-15 digits and an
// end key (C or #), 50-100 ms tones and pauses, then 200 ms of quiet line.
std::vector<int16_t> dtmf_caller_id(uint64_t seed);

class corpus {
 public:
  explicit corpus(const corpus_options& o);
  ~corpus();
  corpus(const corpus&) = delete;
  corpus& operator=(const corpus&) = delete;

  const corpus_options& options() const { return opt_; }

  // [standard][overdrive index], [standard][0: 8 dB, 1: 9 dB], [standard][corner]
  std::vector<message_signal> clipped[2][kOverdrives.size()];
  std::vector<message_signal> snr[2][2];
  std::vector<message_signal> twist[2][4];
  std::vector<message_signal> snr10[2];
  // [standard][0: clean corner at -20 dBm0, 1: at -30 dBm0, 2: 7 samples a
  // bit, 3: the corner with 20 dB SNR, 4: 8 dB SNR]
  std::vector<message_signal> outside[2][kOutsideKinds];
  std::vector<std::vector<int16_t>> dtmf_chunks;   // 60 s each
  std::vector<std::vector<int16_t>> dtmf_cid;      // one call each
  std::vector<std::vector<int16_t>> tone_chunks[2];  // 900-2500 Hz, 300-3400 Hz; 60 s each

 private:
  corpus_options opt_;
};

struct scores {
  bool valid = false;            // the parameters give tables at all
  bool hard_limits_met = false;  // slicing margin at every level, no wrap at full scale
  double clip_pct[2][kOverdrives.size()]{};
  double snr_pct[2][2]{};    // 8 dB, 9 dB
  double twist_pct[2][4]{};  // -2 %/-10 dB, -2 %/+10 dB, +2 %/-10 dB, +2 %/+10 dB
  double snr10_pct[2]{};
  double outside_pct[2][kOutsideKinds]{};  // as corpus::outside
  long dtmf_notices = 0;      // carrier notices on the random keys
  long dtmf_cid_notices = 0;  // on the DTMF caller-ID sequences
  long tone_notices[2]{};     // 900-2500 Hz, 300-3400 Hz
  double tone_minutes = 0.0;  // of each band
  double no_wrap_overdrive_db = -1.0;  // largest overdrive (0.5 dB grid, 0-12 dB) with no wrap
  // Sums of the coefficient magnitudes (Q15 units): the worst case of each
  // FIR for any input, and the section's impulse-response sum (times 32768).
  long input_abs_sum = 0;
  long lowpass_abs_sum = 0;
  double section_l1 = 0.0;

  double min_clip() const;
  double min_snr8() const;
  double min_snr9() const;
  double min_twist() const;
  double min_snr10() const;
  double min_clean_corner() const;  // outside conditions 0, 1 and 3 (the +2 %, -10 dB corner)
  double min_slow_bits() const;     // outside condition 2
  double min_outside_snr8() const;  // outside condition 4
  // One figure for the search: the goals as penalties, larger is better.
  double merit() const;
};

// Measures a candidate on the corpus. Throws nothing: parameters that give
// no tables come back with valid = false.
scores evaluate(const parameters& p, const corpus& c);
scores evaluate(const tables& t, const corpus& c);

// Decodes one signal; returns whether the first message's bytes begin with
// expected, and counts carrier notices.
struct decode_result {
  bool received = false;
  int carriers = 0;
};
decode_result decode_signal(const tables& t, std::span<const int16_t> pcm, std::span<const uint8_t> expected);

// Hard limits of the unit tests: every steady mark tone (1200, 1300 Hz,
// 2 % off either way) at least 40 above the slicing level 8 and every space
// tone at least 40 below it, from -45 to +3 dBm0; and no accumulator wrap for
// full-scale sines 100-3975 Hz and full-scale FSK with twist 0 and +-6 dB.
bool hard_limits(const tables& t);

// Largest overdrive (0 to 12 dB on a 0.5 dB grid) at which no accumulator
// wraps on clipped bursts of both standards (a few messages each); -1 when
// even an unclipped full-scale burst wraps.
double no_wrap_overdrive(const tables& t);

}  // namespace tessic::cid_design
