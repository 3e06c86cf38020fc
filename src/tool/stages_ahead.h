// One line's AGC and DTMF stages run ahead of the block's turn, on copies:
// the line batch (line_batch.h) levels several lines' copies side by side
// and steps their DTMF resonators side by side, and the tool keeps a
// stage's result at that stage's turn only where everything the stage reads
// is bit for bit what the copies started from: for the AGC its eight fields
// and the block; for DTMF the block, the resonator states and coefficients
// and the off-hook flag (the rest of the detector is read at its turn, by
// decide). A sink callback, a line event or a nested block may have changed
// any of them in between; the tool then runs the stage itself. Equal inputs
// give equal bits, so a kept result is the one the stage computes at its
// turn.
#pragma once

#include "src/dsp/dtmf_decoder.h"
#include "src/dsp/voice_agc.h"
#include "tessic_vtool.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessic {

struct stages_ahead {
  static constexpr std::size_t kLength = TESSIC_BLOCK_SAMPLES;

  int16_t input[kLength];  // the block as it was

  bool agc_on = false;  // the AGC runs ahead
  voice_agc before;     // the AGC as it was
  voice_agc after;      // as it levels the copy
  int16_t levelled[kLength];

  bool dtmf_on = false;  // the DTMF resonators run ahead
  bool off_hook = false;
  int16_t dtmf_coefs[8];
  int16_t dtmf_before[8][2];  // the resonator states as they were
  int16_t dtmf_state[8][2];   // after the block
  dtmf_decoder::block_levels levels{};
  alignas(16) int16_t work[kLength];  // the block as the analysis scales it

  // Bit for bit, so that a NaN or a signed zero counts as what it is.
  bool agc_matches(const voice_agc& agc, const int16_t* block) const noexcept {
    static_assert(sizeof(voice_agc) == 8 * sizeof(float), "every field of the AGC is compared");
    return std::memcmp(&agc, &before, sizeof agc) == 0 && std::memcmp(block, input, sizeof input) == 0;
  }
  void commit_agc(voice_agc& agc, int16_t* block) const noexcept {
    agc = after;
    std::memcpy(block, levelled, sizeof levelled);
  }

  bool dtmf_matches(const dtmf_decoder& det, const int16_t* block, bool hook_off) const noexcept {
    return hook_off == off_hook && std::memcmp(det.goertzel_state, dtmf_before, sizeof dtmf_before) == 0 &&
           std::memcmp(det.tone_coefs, dtmf_coefs, sizeof dtmf_coefs) == 0 &&
           std::memcmp(block, input, sizeof input) == 0;
  }
  // The scaled block and the resonator states into the detector, as the
  // block path leaves them before decide.
  void commit_dtmf(dtmf_decoder& det) const noexcept {
    std::memcpy(det.work_block, work, sizeof work);
    std::memcpy(det.goertzel_state, dtmf_state, sizeof dtmf_state);
  }
};

}  // namespace tessic
