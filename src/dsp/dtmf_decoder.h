// DTMF key detector: one analysis per record block of 160 samples.
//
// Eight Goertzel resonators (four row tones, four column tones) run over the
// block in 16-bit fixed point. The resulting tone powers pass a level gate
// armed by pause blocks, a twist test and a test of how clearly each group's
// strongest tone stands out; a key is reported when two consecutive blocks
// give the same key code. Codes: 0-9 for the digits, 10-13 for A-D, 14 for
// '*', 15 for '#', 16 for none.
//
// Every intermediate held in 16 bits is cut to its low 16 bits (wrap-around,
// no saturation) exactly as written below; a faster variant of this detector
// must reproduce these bits.
//
// The fields are public on purpose: tests and the tool set up and inspect the
// detector's state directly. Construction leaves them unset; init() must run
// before the first detect_block().
#pragma once

#include "src/dsp/kernels/kernel_table.h"
#include "tessic_vtool.h"

#include <cstdint>

namespace tessic {

// Strongest and second-strongest power of each tone group, with the index
// (0-3) of the strongest tone within its group.
struct dtmf_peaks {
  int16_t row_peak;
  int16_t row_second;
  int32_t row_index;
  int16_t col_peak;
  int16_t col_second;
  int32_t col_index;
};

class dtmf_decoder {
 public:
  static constexpr int32_t kTones = 8;
  static constexpr int32_t kKeys = 16;
  static constexpr int16_t kNoKey = 16;

  // Magnitude sum of 80 samples at which a half-block counts as loud (on hook).
  static constexpr uint32_t kLoudHalf = 32000;
  // Blocks with a larger magnitude sum are scaled to a sum of about 20 * 256.
  static constexpr uint32_t kNormLimit = 5120;
  static constexpr int16_t kNormNumerator = 20;
  // Level gate: the weaker group's peak must exceed the floor (else the block
  // is a pause block) and the two peaks together the sum.
  static constexpr int16_t kGateFloor = 50;
  static constexpr int32_t kGateSum = 310;
  // 0.12 in Q15: the weaker group's peak must exceed 0.12 of the stronger's.
  static constexpr int16_t kTwistFactor = 3932;
  // About 0.1 in Q15: bound on the second-strongest column tone.
  static constexpr int16_t kColFactor = 3276;
  // Raw magnitude sum that the confirming block must exceed.
  static constexpr uint32_t kConfirmEnergy = 80000;

  // The setting "dtmf_thr_rowrel" in ten-thousandths.
  static constexpr int32_t kSettingDefault = 2500;
  static constexpr int32_t kSettingLeast = 1000;
  static constexpr int32_t kSettingMost = 9999;

  // Sets no field: the state is defined by init(). Destroying an object that
  // never ran init() is fine, the destructor reads nothing.
  dtmf_decoder() noexcept {}
  virtual ~dtmf_decoder();

  // Clears the state, loads the tables and reads the row threshold setting.
  virtual void init();
  // Analyses one block of 160 samples (not changed). True exactly when this
  // block confirms a key; the code then goes to *digit unless digit is null.
  virtual bool detect_block(const int16_t* block, int16_t* digit, bool off_hook);
  // The same analysis with the block kernels of the given set: identical
  // result, state and work_block.
  bool detect_block_fast(const int16_t* block, int16_t* digit, bool off_hook,
                         const kernel_table& kernels = active_kernels());

  // The block as the analysis takes it: its magnitude sum (energy); on hook
  // the first half's sum, or the second's where the first is loud (half;
  // 0 off hook); and into work the block itself, or scaled down where
  // energy exceeds kNormLimit. Reads nothing of a detector.
  struct block_levels {
    uint32_t energy;
    uint32_t half;
  };
  static block_levels prepare_block(const int16_t* block, bool off_hook, int16_t* work,
                                    const kernel_table& kernels) noexcept;

  // The stages of detect_block, public so that tests can drive each one.
  // Scales work_block down when its magnitude sum exceeds 5120.
  void normalise_block();
  // Feeds one sample to the eight resonators.
  void goertzel_step(int16_t x);
  // Turns the resonator states into tone_power and clears the states.
  void compute_powers();
  // Peaks and runners-up of the row tones (0-3) and column tones (4-7).
  dtmf_peaks find_peaks() const;
  // Level gate; counts pause blocks while the detector is not armed.
  bool check_gate(int16_t row_peak, int16_t col_peak);
  bool check_twist(int16_t row_peak, int16_t col_peak) const;
  bool check_peaks(int16_t row_peak, int16_t col_peak, int16_t row_second, int16_t col_second) const;

  // After the resonators: powers, peaks, tests and the confirmation rule.
  bool decide(uint32_t energy, uint32_t half, int16_t* digit, bool off_hook);

  int16_t work_block[TESSIC_BLOCK_SAMPLES];  // copy of the block, normalised in place
  int16_t last_code;                 // code pending confirmation, 16 = none
  int32_t pause_count;               // pause blocks since the last report, 0-2; 2 = armed
  int16_t goertzel_state[kTones][2]; // per tone: s[n-2], then s[n-1]
  int16_t tone_power[kTones];        // powers of the block just analysed
  int16_t tone_coefs[kTones];        // Q15 cos(2 pi f / 8000)
  uint16_t key_table[kKeys];         // per code: row index * 256 + column index
  int16_t thr_rowrel;                // Q15 bound on the second-strongest row tone
};

}  // namespace tessic
