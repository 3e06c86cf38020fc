// Record blocks of several lines in one call: for each line in order, what
// its tool's handle_record_wave gives (the same bits, sink calls and their
// order), with the AGC and DTMF stages and the caller-ID front half and
// feedback of the lines that allow it run ahead side by side (the kernel
// set's agc_level_lines and resonators8_lines, cid_run::feedback_lines) on
// copies (stages_ahead.h). One line's AGC is a serial chain of float
// roundings, its DTMF resonators and its discriminator's feedback serial
// chains of 16-bit steps, each waiting on its own latency; side by side
// several lines' chains take about the time of one.
//
// Lines are taken in groups of kGroup. For a group, the batch first copies
// each line's block, DTMF inputs and AGC under the line's lock (the tool's
// copy_ahead says which lines qualify: a whole block, a kernel set with
// block paths; for the AGC also the AGC on and the parameters the lanes
// take). Where at least kMinLanes lines of one kernel set (and for the AGC
// one set of AGC parameters) qualify, their copies run side by side; then
// every line of the group runs its block through its tool, one after
// another, and each stage keeps its copy's result only where what it reads
// is still what the copy started from. Other lines (a short or long block,
// a sink of an earlier line that changed this line's state or block, a
// call from a sink callback of the same tool, a tool that is not this
// library's) take their own per-line path: nothing of theirs is run ahead,
// or what was is dropped.
#pragma once

#include "src/dsp/kernels/kernel_table.h"
#include "tessic_vtool.h"

#include <cstddef>
#include <cstdint>

namespace tessic {

class line_batch {
 public:
  static constexpr std::size_t kGroup = 16;
  // Fewer lines than this gain nothing in lanes over the per-line block
  // schedule, which hides the other stages in the AGC's chain.
  static constexpr std::size_t kMinLanes = 3;

  // Whether lines on this kernel set take the lanes: x86-64 sets with block
  // paths. On 32-bit x86 (eight vector registers) the lanes' state and
  // constants would not stay in registers, and the batch there is one
  // handle_record_wave per line.
  static bool lanes_offered(const kernel_table& kernels) noexcept;

  // tools[i] (null: skipped) takes blocks[i] of byte_counts[i] bytes, for
  // i = 0..count-1, in that order.
  static void run(IVaxoTool* const* tools, int16_t* const* blocks, const uint32_t* byte_counts, std::size_t count);
};

}  // namespace tessic
