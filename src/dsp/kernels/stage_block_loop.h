// The stage_block loop, compiled into each x86 kernel set with that set's
// flags (Wide: the AVX2 set's form of the AGC's per-sample terms). The AGC's
// gain chain (one rounding after another, about 45 cycles a sample) sets the
// pace; after each of its samples the loop takes a turn of the other
// stages' steps:
//   slots  0..79: the caller-ID discriminator's feedback and the DTMF
//                 resonators, two samples each.
// The caller-ID vector stages go between the AGC's chunks of 40 samples,
// outside its per-sample loops (a call there would cost the AGC's
// registers): the front half of samples 0..95 before slot 0 (their feedback
// takes slots 0..47), of the rest before slot 40, and the middle before slot
// 80, followed by the whole back half: it jumps from event to event
// (cid_run::back_span) in fewer instructions than two steps a slot, and
// measured no slower beside the AGC.
#pragma once

#include "src/dsp/kernels/agc_block.h"
#include "src/dsp/kernels/stage_block.h"

#include <cstddef>

namespace tessic::stage_block_loop {
namespace {

// Dtmf: the block's resonators run here (a.dtmf set); a separate build of
// the loop for each case, so that the resonators' states stay in registers.
template <bool Wide, bool Dtmf>
void run_with(stage_block_args& a) noexcept {
  constexpr std::size_t kLength = stage_block_args::kLength, half = kLength / 2;
  static_assert(kLength == 160 && cid_run::kChunk == 32, "the slots above assume these lengths");
  cid_run::feedback_state f{};
  if (a.cid != nullptr) f = a.cid->feedback_start();
  a.cid_stop = kLength;

  struct companion {
    stage_block_args& a;
    cid_run::feedback_state& f;

    __attribute__((always_inline)) void chunk(std::size_t i) noexcept {
      cid_run* const r = a.cid;
      if (r == nullptr) return;
      if (i == 0 && !r->adopted()) r->front(0, 3);
      if (i == 40 && !r->adopted()) r->front(3, r->chunks());
      if (i == half) {
        r->middle(0, r->chunks());
        // A caller-ID sample that needs the owner ends the caller-ID part;
        // the other stages go on to the block's end.
        a.clock = r->back_start();
        a.cid_stop = r->back_span(0, kLength, a.clock);
      }
    }
    __attribute__((always_inline)) bool operator()(std::size_t i) noexcept {
      cid_run* const r = a.cid;
      if (i < half) {
        if (r != nullptr && !r->adopted()) {
          r->feedback_step(2 * i, f);
          r->feedback_step(2 * i + 1, f);
        }
        if constexpr (Dtmf) a.dtmf->step2(2 * i);
        return true;
      }
      return true;
    }
  } slot{a, f};
  if (a.agc != nullptr) {
    a.agc_done = agc_block::level_block<Wide>(*a.agc, a.levelled, kLength, a.fresh, slot);
  } else {
    a.agc_done = false;
    // Without the AGC only the chunks' calls and slots 0..79 have work.
    for (std::size_t i = 0; i < kLength; i += 40) {
      slot.chunk(i);
      for (std::size_t k = i; k < i + 40 && k < half; ++k) slot(k);
    }
  }
}

template <bool Wide>
void run(stage_block_args& a) noexcept {
  if (a.dtmf != nullptr)
    run_with<Wide, true>(a);
  else
    run_with<Wide, false>(a);
}

}  // namespace
}  // namespace tessic::stage_block_loop
