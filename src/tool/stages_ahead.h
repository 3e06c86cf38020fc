// One line's AGC and DTMF stages, and the caller-ID stage's front half and
// feedback, run ahead of the block's turn, on copies: the line batch
// (line_batch.h) levels several lines' copies side by side, steps their
// DTMF resonators and their caller-ID feedback side by side, and the tool
// keeps a result at the stage's turn only where everything it reads is bit
// for bit what the copies started from: for the AGC its eight fields and
// the block; for DTMF the block, the resonator states and coefficients and
// the off-hook flag (the rest of the detector is read at its turn, by
// decide); for caller ID the block, the level ring and its position, the
// band-pass and section delay lines and their coefficients (the rest of the
// decoder is read by the run at the turn). A sink callback, a line event or a nested block may have changed
// any of them in between; the tool then runs the stage itself. Equal inputs
// give equal bits, so a kept result is the one the stage computes at its
// turn.
#pragma once

#include "src/dsp/cid_decoder.h"
#include "src/dsp/cid_run.h"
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

  bool cid_on = false;  // the caller-ID front half and feedback run ahead
  int32_t cid_pos;
  int16_t cid_ring[32];
  int16_t cid_input_delay[31];
  int16_t cid_disc_delay[5];
  int16_t cid_input_coefs[31];
  int16_t cid_disc_coefs[5];
  cid_run::front_result cid_front;

  // What the caller-ID front half and feedback read, from the decoder.
  void copy_cid_inputs(const cid_decoder& d) noexcept {
    cid_pos = d.norm_pos;
    std::memcpy(cid_ring, d.norm_ring, sizeof cid_ring);
    std::memcpy(cid_input_delay, d.input_delay, sizeof cid_input_delay);
    std::memcpy(cid_disc_delay, d.disc_delay, sizeof cid_disc_delay);
    std::memcpy(cid_input_coefs, d.input_coefs, sizeof cid_input_coefs);
    std::memcpy(cid_disc_coefs, d.disc_coefs, sizeof cid_disc_coefs);
  }
  bool cid_matches(const cid_decoder& d, const int16_t* block) const noexcept {
    static_assert(sizeof cid_ring == sizeof d.norm_ring && sizeof cid_input_delay == sizeof d.input_delay &&
                      sizeof cid_disc_delay == sizeof d.disc_delay && sizeof cid_input_coefs == sizeof d.input_coefs &&
                      sizeof cid_disc_coefs == sizeof d.disc_coefs,
                  "every field the front half reads is compared");
    return d.norm_pos == cid_pos && std::memcmp(d.norm_ring, cid_ring, sizeof cid_ring) == 0 &&
           std::memcmp(d.input_delay, cid_input_delay, sizeof cid_input_delay) == 0 &&
           std::memcmp(d.disc_delay, cid_disc_delay, sizeof cid_disc_delay) == 0 &&
           std::memcmp(d.input_coefs, cid_input_coefs, sizeof cid_input_coefs) == 0 &&
           std::memcmp(d.disc_coefs, cid_disc_coefs, sizeof cid_disc_coefs) == 0 &&
           std::memcmp(block, input, sizeof input) == 0;
  }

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
