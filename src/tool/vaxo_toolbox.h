// CVaxoTool: the tool object of one line. It is at once the IVaxoTool the
// host holds (reference counted through _RefAdapter), the caller-ID decoder
// and the DTMF detector; it owns the AGC and holds the host's sink.
// The decoders are base classes, not members, as the host interface defines
// the tool: their callbacks are the tool's own overrides. Keep that shape.
//
// Serialisation: every handle_line_event and handle_record_wave takes the
// tool's lock, so events and audio from different host threads never meet
// inside the decoders. A call that re-enters the tool from a sink callback on
// the thread that already holds the lock is handled without waiting:
//  - a line event is queued and applied at the next point where no decoder
//    is mid-operation (after the current sample, or when the outer call ends);
//    at most kMaxDeferred of them run per host call, the rest are dropped;
//  - a record block is levelled and analysed for DTMF at once, but its samples
//    skip the caller-ID decoder, which may be in the middle of a sample.
#pragma once

#include "src/dsp/cid_decoder.h"
#include "src/dsp/dtmf_decoder.h"
#include "src/dsp/kernels/kernel_table.h"
#include "src/dsp/voice_agc.h"
#include "src/tool/owner_lock.h"
#include "src/tool/ref_adapter.h"
#include "src/tool/stages_ahead.h"
#include "tessic_vtool.h"

#include <cstddef>
#include <cstdint>

namespace tessic {

class CVaxoTool final : public _RefAdapter<IVaxoTool>, public cid_decoder, public dtmf_decoder {
 public:
  // kernels: the kernel set of the block paths; on the reference set every
  // stage runs its plain per-sample code instead, the reference the block
  // paths are held to.
  explicit CVaxoTool(IVaxoToolSink* host_sink, const kernel_table& kernels = active_kernels());
  ~CVaxoTool() override;

  void handle_record_wave(int16_t* samples, uint32_t block_bytes) override;
  // handle_record_wave with the AGC and DTMF stages and the caller-ID front
  // half run ahead (stages_ahead.h; null: none), as the line batch calls it:
  // the same bits and sink calls.
  void record_wave(int16_t* samples, uint32_t block_bytes, const stages_ahead* ahead);
  // Copies the block, the AGC and the DTMF resonators' inputs into ahead
  // where the block's stages may run ahead beside other lines: a whole
  // block, a kernel set with block paths, and the call not made from one of
  // this tool's sink callbacks; the AGC (agc_on) where it is on with
  // parameters the lanes take; the caller-ID inputs and the run's front half
  // on the copy (cid_on) where caller ID takes the block. Takes the tool's
  // lock for the copy and the front half, then scales the copy for the DTMF
  // analysis. False: nothing runs ahead.
  bool copy_ahead(const int16_t* samples, uint32_t block_bytes, stages_ahead& ahead);
  const kernel_table& kernels() const noexcept { return *kernels_; }
  void handle_line_event(uint32_t code) override;

  virtual void on_plug_out();
  virtual void on_line_hook_on();

  // Line-event handlers of the caller-ID decoder, overridden.
  void on_plug_in() override;
  void on_line_ringing() override;
  void on_line_reset() override;
  void on_ring_cancel() override;
  void on_line_hook_off() override;

  // Caller-ID callbacks (inline, vaxo_toolbox_impl.h).
  void OnCidData(uint8_t value) override;
  void OnLowPassMark(int16_t offset) override;
  void OnFoundCarrier(int32_t run) override;
  void OnCidReset() override;

  // Line states.
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kRinging = 1;
  static constexpr int32_t kOffHook = 2;
  static constexpr int32_t kOnHook = 3;

  int32_t agc_off = 0;           // host's agc_disabled answer at the latest plug-in
  IVaxoToolSink* sink;           // not owned, no reference taken; may be null
  int32_t line_state = kIdle;    // 0 idle, 1 ringing, 2 off hook, 3 on hook
  uint8_t busy = 0;              // 1 while a line-event handler runs
  voice_agc agc;

 private:
  void init_decoders();
  void dispatch_line_event(uint32_t code);
  // Applies the line events queued by re-entrant calls. Returns the first
  // exception a handler let out (already logged), or null.
  std::exception_ptr run_deferred_events();
  void process_block(int16_t* samples, std::size_t n, bool nested, const stages_ahead* ahead);

  const kernel_table* kernels_;
  owner_lock lock_;
  // Line events queued by re-entrant calls; a sink that queues more than this
  // from one callback loses the excess (the oldest are kept).
  static constexpr std::size_t kMaxDeferred = 32;
  uint32_t deferred_[kMaxDeferred] = {};
  std::size_t deferred_count_ = 0;
  // Queued events that may still run during the current host call. A plug-in
  // asks the sink, and a sink that answers by sending another plug-in would
  // otherwise keep the tool busy forever; the excess is dropped.
  std::size_t deferred_budget_ = kMaxDeferred;
};

// The factory's object with its first reference, on a chosen kernel set: how
// tests and benchmarks run the tool on one set (create_tessic_vtool takes
// active_kernels()).
IVaxoTool* create_tool_on(IVaxoToolSink* sink, const kernel_table& kernels);

}  // namespace tessic
