// The three stages' work on one record block in one loop (the kernel
// table's stage_block): the caller-ID run's steps (cid_run.h), the DTMF
// resonators (dtmf_run.h) and the AGC's block loop, their serial chains
// stepped side by side so that the processor overlaps them. The x86 sets
// compile the loop (stage_block_loop.h) with their own flags; the reference
// runs the stages one after another. The owner (the tool's block schedule)
// decides which results it keeps.
#pragma once

#include "src/dsp/cid_run.h"
#include "src/dsp/dtmf_run.h"
#include "src/dsp/voice_agc.h"

#include <cstddef>
#include <cstdint>

namespace tessic {

struct stage_block_args {
  static constexpr std::size_t kLength = TESSIC_BLOCK_SAMPLES;

  // The block's caller-ID run, or null where the block skips caller ID. Its
  // steps run up to the first sample whose step needs the owner (cid_stop);
  // finish() or commit() is the owner's.
  cid_run* cid = nullptr;
  // The block's DTMF run: every resonator step; null where they ran ahead.
  dtmf_run* dtmf = nullptr;
  // The AGC state to level levelled[0..kLength) in place with, or null.
  // Only for parameters that voice_agc::block_path_applies accepts (fresh is
  // its 1 - smoothing).
  voice_agc* agc = nullptr;
  int16_t* levelled = nullptr;
  double fresh = 0.0;

  // Results: the caller-ID sample whose step stopped its part (kLength: it
  // took the whole block), the back half's state there, and whether the AGC
  // levelled the whole block.
  std::size_t cid_stop = kLength;
  cid_run::clock_state clock{};
  bool agc_done = false;
};

}  // namespace tessic
