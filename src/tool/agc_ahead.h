// One line's AGC stage run ahead of the block's turn, on copies: the line
// batch (line_batch.h) levels several lines' copies side by side, and the
// tool keeps the result at its AGC stage only where the AGC (all eight
// fields) and the block are bit for bit what the copies started from. A
// sink callback, a line event or a nested block may have changed either in
// between; the tool then levels the block itself. Equal inputs give equal
// bits, so a kept result is the one the stage computes at its turn.
#pragma once

#include "src/dsp/voice_agc.h"
#include "tessic_vtool.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessic {

struct agc_ahead {
  static constexpr std::size_t kLength = TESSIC_BLOCK_SAMPLES;

  voice_agc before;  // the AGC as it was
  voice_agc after;   // as it levels the copy
  int16_t input[kLength];
  int16_t levelled[kLength];

  // Bit for bit, so that a NaN or a signed zero counts as what it is.
  bool matches(const voice_agc& agc, const int16_t* block) const noexcept {
    static_assert(sizeof(voice_agc) == 8 * sizeof(float), "every field of the AGC is compared");
    return std::memcmp(&agc, &before, sizeof agc) == 0 && std::memcmp(block, input, sizeof input) == 0;
  }
  void commit(voice_agc& agc, int16_t* block) const noexcept {
    agc = after;
    std::memcpy(block, levelled, sizeof levelled);
  }
};

}  // namespace tessic
