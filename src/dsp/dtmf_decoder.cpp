#include "src/dsp/dtmf_decoder.h"

#include "src/dsp/q15.h"
#include "src/platform/tool_profile.h"

#include <cstring>

namespace tessic {
namespace {

// cos(2 pi f / 8000) * 32768, rounded, for 697, 770, 852, 941 Hz (rows) and
// 1209, 1336, 1477, 1633 Hz (columns).
constexpr int16_t kToneCoefs[dtmf_decoder::kTones] = {27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315};

// Key code -> (row index << 8) | column index on the 4 x 4 keypad
// 1 2 3 A / 4 5 6 B / 7 8 9 C / * 0 # D.
constexpr uint16_t kKeyTable[dtmf_decoder::kKeys] = {
    0x0301,                  // 0
    0x0000, 0x0001, 0x0002,  // 1 2 3
    0x0100, 0x0101, 0x0102,  // 4 5 6
    0x0200, 0x0201, 0x0202,  // 7 8 9
    0x0003, 0x0103, 0x0203, 0x0303,  // A B C D
    0x0300, 0x0302,          // * #
};

// Magnitude sum of samples [from, to). At most 160 * 32768, well inside 32 bits.
uint32_t magnitude_sum(const int16_t* samples, int32_t from, int32_t to) {
  uint32_t sum = 0;
  for (int32_t i = from; i < to; ++i) sum += static_cast<uint32_t>(q15_abs(samples[i]));
  return sum;
}

// Strongest and second-strongest of four powers. On equal powers the lower
// index stays the peak and the runner-up equals it. The i == 1 rule makes the
// runner-up the smaller of p[0] and p[1] when p[1] is not a new peak.
void group_peaks(const int16_t* p, int16_t& peak, int16_t& second, int32_t& index) {
  peak = p[0];
  second = p[0];
  index = 0;
  for (int32_t i = 1; i < 4; ++i) {
    if (p[i] > peak) {
      second = peak;
      peak = p[i];
      index = i;
    } else if (p[i] > second) {
      second = p[i];
    } else if (i == 1) {
      second = p[1];
    }
  }
}

}  // namespace

dtmf_decoder::~dtmf_decoder() = default;

void dtmf_decoder::init() {
  last_code = kNoKey;
  pause_count = 0;
  for (int32_t k = 0; k < kTones; ++k) {
    goertzel_state[k][0] = 0;
    goertzel_state[k][1] = 0;
    tone_power[k] = 0;
    tone_coefs[k] = kToneCoefs[k];
  }
  for (int32_t i = 0; i < kKeys; ++i) key_table[i] = kKeyTable[i];

  // The setting is kept in 32 bits: cut to 16 bits, a setting such as 70000
  // would wrap to 4464 and pass as a valid threshold.
  // (When and where the profile is read: tool_profile.h.)
  int32_t v = platform::tool_profile::read_row_threshold();
  if (v < kSettingLeast) {
    // Missing (-1) or too small: take the default and store it for next time.
    // A failed write only means the next init tries again.
    v = kSettingDefault;
    platform::tool_profile::write_row_threshold("2500");
  } else if (v > kSettingMost) {
    // 10000 and above would give a threshold of 1.0 or more, which is no Q15
    // fraction (10000 -> 32768 wraps to -32768 and rejects every key). Such a
    // setting asks for the most permissive threshold, so it is clamped to
    // 9999 (32764) for this run; the user's file is left as it is.
    v = kSettingMost;
  }
  // 1000..9999 -> 3276..32764; the product stays below 2^31.
  thr_rowrel = cut16(v * 32768 / 10000);
}

bool dtmf_decoder::detect_block(const int16_t* block, int16_t* digit, bool off_hook) {
  for (int32_t i = 0; i < TESSIC_BLOCK_SAMPLES; ++i) work_block[i] = block[i];

  const uint32_t energy = magnitude_sum(work_block, 0, TESSIC_BLOCK_SAMPLES);

  // On hook, a block arms the detector unless both of its halves are loud.
  uint32_t half = 0;
  if (!off_hook) {
    half = magnitude_sum(work_block, 0, TESSIC_BLOCK_SAMPLES / 2);
    if (half >= kLoudHalf) half = magnitude_sum(work_block, TESSIC_BLOCK_SAMPLES / 2, TESSIC_BLOCK_SAMPLES);
  }

  normalise_block();
  for (int32_t i = 0; i < TESSIC_BLOCK_SAMPLES; ++i) goertzel_step(work_block[i]);
  return decide(energy, half, digit, off_hook);
}

bool dtmf_decoder::detect_block_fast(const int16_t* block, int16_t* digit, bool off_hook, const kernel_table& kernels) {
  // The same analysis with the block kernels: the magnitude sums and the
  // scaling eight samples at a time, the eight resonators as eight lanes.
  // work_block ends up as the plain path leaves it.
  const block_levels lv = prepare_block(block, off_hook, work_block, kernels);
  kernels.resonators8(goertzel_state, tone_coefs, work_block, TESSIC_BLOCK_SAMPLES);
  return decide(lv.energy, lv.half, digit, off_hook);
}

dtmf_decoder::block_levels dtmf_decoder::prepare_block(const int16_t* block, bool off_hook, int16_t* work,
                                                       const kernel_table& kernels) noexcept {
  const uint32_t first = kernels.magnitude_sum(block, TESSIC_BLOCK_SAMPLES / 2);
  const uint32_t energy = first + kernels.magnitude_sum(block + TESSIC_BLOCK_SAMPLES / 2, TESSIC_BLOCK_SAMPLES / 2);
  uint32_t half = 0;
  if (!off_hook) half = first >= kLoudHalf ? energy - first : first;
  if (energy <= kNormLimit) {
    std::memmove(work, block, TESSIC_BLOCK_SAMPLES * sizeof(int16_t));  // work may be the block
  } else {
    const int16_t scale = q15_div(kNormNumerator, cut16(static_cast<int32_t>(energy >> 8)));
    kernels.scale_block(scale, block, work, TESSIC_BLOCK_SAMPLES);
  }
  return {energy, half};
}

bool dtmf_decoder::decide(uint32_t energy, uint32_t half, int16_t* digit, bool off_hook) {
  compute_powers();
  const dtmf_peaks pk = find_peaks();

  if (!off_hook && half < kLoudHalf) pause_count = 2;

  if (!check_gate(pk.row_peak, pk.col_peak) || !check_twist(pk.row_peak, pk.col_peak) ||
      !check_peaks(pk.row_peak, pk.col_peak, pk.row_second, pk.col_second)) {
    last_code = kNoKey;
    return false;
  }

  const int32_t key = pk.row_index * 256 + pk.col_index;
  int16_t code = 0;
  while (code < kKeys && key_table[code] != key) ++code;
  if (code == kKeys) {
    // Cannot happen with the table init() loads (every pair is in it); a
    // damaged table must not make 16 look like a key.
    last_code = kNoKey;
    return false;
  }

  if (code == last_code && energy > kConfirmEnergy) {
    if (digit != nullptr) *digit = code;
    last_code = kNoKey;
    pause_count = 0;
    return true;
  }
  // A repeat whose energy is at most 80000 keeps the code pending.
  last_code = code;
  return false;
}

void dtmf_decoder::normalise_block() {
  const uint32_t sum = magnitude_sum(work_block, 0, TESSIC_BLOCK_SAMPLES);
  if (sum <= kNormLimit) return;
  // sum >> 8 is 20..20480, so it fits 16 bits; scale = 20 / d in Q15, which
  // brings the magnitude sum to about 5120 (mean magnitude 32). That bound
  // keeps the resonators below in 16 bits for any input.
  const int16_t d = cut16(static_cast<int32_t>(sum >> 8));
  const int16_t scale = q15_div(kNormNumerator, d);
  for (int32_t i = 0; i < TESSIC_BLOCK_SAMPLES; ++i) work_block[i] = cut16(q15_mul(scale, work_block[i]));
}

void dtmf_decoder::goertzel_step(int16_t x) {
  // s[n] = x[n] - s[n-2] + 2 c s[n-1], computed as ((x - s2) >> 1 + c s1) << 1
  // so that the Q15 product needs no doubling; the lowest bit of x - s2 is lost.
  for (int32_t k = 0; k < kTones; ++k) {
    const int16_t s2 = goertzel_state[k][0];
    const int16_t s1 = goertzel_state[k][1];
    int16_t t = cut16(x - s2);
    t = cut16(t >> 1);
    t = cut16(t + cut16(q15_mul(tone_coefs[k], s1)));
    t = cut16(t << 1);
    goertzel_state[k][0] = s1;
    goertzel_state[k][1] = t;
  }
}

void dtmf_decoder::compute_powers() {
  // p = (s1^2 + s2^2 - 2 c s1 s2) / 32768, again halved before the
  // subtraction and doubled after it.
  for (int32_t k = 0; k < kTones; ++k) {
    const int16_t s2 = goertzel_state[k][0];
    const int16_t s1 = goertzel_state[k][1];
    int16_t p = cut16(q15_mul(s2, s2));
    p = cut16(p + cut16(q15_mul(s1, s1)));
    p = cut16(p >> 1);
    const int16_t m = cut16(q15_mul(cut16(q15_mul(s1, s2)), tone_coefs[k]));
    p = cut16(p - m);
    p = cut16(p << 1);
    tone_power[k] = p;
  }
  for (int32_t k = 0; k < kTones; ++k) {
    goertzel_state[k][0] = 0;
    goertzel_state[k][1] = 0;
  }
}

dtmf_peaks dtmf_decoder::find_peaks() const {
  dtmf_peaks pk{};
  group_peaks(&tone_power[0], pk.row_peak, pk.row_second, pk.row_index);
  group_peaks(&tone_power[4], pk.col_peak, pk.col_second, pk.col_index);
  return pk;
}

bool dtmf_decoder::check_gate(int16_t row_peak, int16_t col_peak) {
  const int16_t weaker = row_peak < col_peak ? row_peak : col_peak;
  if (pause_count == 2) return weaker > kGateFloor && static_cast<int32_t>(row_peak) + col_peak > kGateSum;
  if (weaker <= kGateFloor) ++pause_count;
  return false;
}

bool dtmf_decoder::check_twist(int16_t row_peak, int16_t col_peak) const {
  const int16_t stronger = row_peak > col_peak ? row_peak : col_peak;
  const int16_t weaker = row_peak < col_peak ? row_peak : col_peak;
  return cut16(q15_mul(kTwistFactor, stronger)) < weaker;
}

bool dtmf_decoder::check_peaks(int16_t row_peak, int16_t col_peak, int16_t row_second, int16_t col_second) const {
  return cut16(q15_mul(thr_rowrel, row_peak)) >= row_second && cut16(q15_mul(kColFactor, col_peak)) >= col_second;
}

}  // namespace tessic
