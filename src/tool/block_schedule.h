// The record-wave pipeline's block path for a whole block: the three stages'
// serial chains stepped side by side in one loop (the kernel table's
// stage_block, stage_block_loop.h), so that the processor overlaps them.
//
// The order of the stages as the tool defines it still holds. Caller ID
// runs for real: its state is the decoder's, and a sample whose step may call
// back stops its part of the loop there (the step is then taken, callbacks
// and all, and the tool decodes the rest of the block itself). The DTMF
// resonators and the AGC run ahead of their turn on copies: the resonators
// on the run's own states and scaled block, the AGC on a copy of its state
// and of the block. At each stage's turn the tool keeps what ran ahead only
// where everything that stage read is bit for bit what it was (the block,
// the stage's own state and parameters, the off-hook flag): a callback, a
// line event or a nested block may have changed any of them. Otherwise it
// drops the result and runs the stage itself from the state it kept.
#pragma once

#include "src/dsp/cid_decoder.h"
#include "src/dsp/cid_run.h"
#include "src/dsp/dtmf_decoder.h"
#include "src/dsp/dtmf_run.h"
#include "src/dsp/kernels/kernel_table.h"
#include "src/dsp/kernels/stage_block.h"
#include "src/dsp/voice_agc.h"
#include "src/tool/late_object.h"

#include <cstddef>
#include <cstdint>

namespace tessic {

class block_schedule {
 public:
  static constexpr std::size_t kLength = stage_block_args::kLength;

  // Whether the tool takes the schedule on this kernel set: not on the
  // reference (the tool's plain code), and on 32-bit x86 only on the AVX2
  // and AVX-512 sets: with eight registers and the two-operand SSE2 forms the
  // loop spills what the AGC's chain keeps in registers (5,300 instructions a
  // block more than the stages one after another), while the VEX and EVEX
  // builds, measured, are faster than the stages one after another.
  static bool usable(const kernel_table& kernels) noexcept {
#if defined(__i386__) || defined(_M_IX86)
    return kernels.set == kernel_set::avx2 || kernels.set == kernel_set::avx512;
#else
    return kernels.set != kernel_set::reference;
#endif
  }

  // A whole block of kLength samples (not changed). cid: the caller-ID
  // decoder where the caller-ID stage takes this block (its demod_hook
  // cleared), else null; dtmf: the DTMF detector where its resonators run
  // here, else null (they ran ahead); agc: the AGC where it levels this
  // block, else null; cid_front: the caller-ID run's front half and
  // feedback where they ran ahead from what the decoder and the block hold
  // now (the run adopts them), else null.
  block_schedule(cid_decoder* cid, dtmf_decoder* dtmf, const voice_agc* agc, const int16_t* block, bool off_hook,
                 const kernel_table& kernels, const cid_run::front_result* cid_front = nullptr) noexcept;

  // Runs the loop. With a caller-ID decoder: returns the samples it took
  // (kLength, or up to and including a sample whose step called back or
  // ended the message; ended as decode_run gives it). Callbacks and their
  // exceptions reach the caller here.
  std::size_t run(bool& ended);

  // The DTMF analysis of the block, where its resonators ran here from what
  // the detector, the block and the flag hold now: finish() into the
  // detector, then decide().
  bool dtmf_ready(const dtmf_decoder& dtmf, const int16_t* block, bool off_hook) const noexcept;
  dtmf_run& dtmf() noexcept { return *dtmf_; }

  // Where the AGC ran from what it and the block hold now: the levelled
  // block and the AGC's state after it go in place.
  bool agc_ready(const voice_agc& agc, const int16_t* block) const noexcept;
  void commit_agc(voice_agc& agc, int16_t* block) const noexcept;

 private:
  const kernel_table& kernels_;
  cid_decoder* cid_;
  const cid_run::front_result* cid_front_;
  late_object<dtmf_run> dtmf_;
  late_object<cid_run> cid_run_;
  stage_block_args args_;
  voice_agc agc_;         // the AGC as it levels the copy
  voice_agc agc_before_;  // and as it was
  bool agc_on_ = false;
  bool dtmf_done_ = false;
  bool off_hook_;
  bool ran_ = false;
  int16_t dtmf_state_[8][2];  // the resonator states and coefficients the run started from
  int16_t dtmf_coefs_[8];
  alignas(16) int16_t input_[kLength];
  alignas(16) int16_t levelled_[kLength];
};

}  // namespace tessic
