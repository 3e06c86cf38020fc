// The tool object: construction, line events, record-wave pipeline, factory.
#include "src/tool/vaxo_toolbox.h"

#include "src/diag/exception_log.h"
#include "src/diag/logged_region.h"
#include "src/platform/seh_guard.h"
#include "src/tool/block_schedule.h"
#include "src/tool/busy_guard.h"
#include "src/tool/call_reference.h"
#include "src/tool/vaxo_toolbox_impl.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <type_traits>

namespace tessic {

CVaxoTool::CVaxoTool(IVaxoToolSink* host_sink, const kernel_table& kernels) : sink(host_sink), kernels_(&kernels) {
  // The tool keeps the decoder's do-nothing OnDemodSample and its
  // decode_sample (a declaration of its own would give the member pointer
  // this class's type), so the block path may stand in for them.
  static_assert(std::is_same_v<decltype(&CVaxoTool::OnDemodSample), void (cid_decoder::*)(int16_t)>);
  static_assert(std::is_same_v<decltype(&CVaxoTool::decode_sample), bool (cid_decoder::*)(int16_t)>);
  demod_hook = false;
  dtmf_decoder::init();
  cid_decoder::reset();
}

CVaxoTool::~CVaxoTool() = default;

// ---------------------------------------------------------------- line events

namespace {

// A structured exception in the tool's own code that got past every frame
// below the entry point's watch (src/platform/seh_guard.h): logged with what
// the system reported, then left to the host's handlers.
void log_fault_in_line_event(const platform::seh_fault& f) noexcept {
  char msg[128];
  platform::describe(f, msg, sizeof msg);
  log_exception(__FILE__, "CVaxoTool::handle_line_event", __LINE__, msg);
}

void log_fault_in_record_wave(const platform::seh_fault& f) noexcept {
  char msg[128];
  platform::describe(f, msg, sizeof msg);
  log_exception(__FILE__, "CVaxoTool::handle_record_wave", __LINE__, msg);
}

}  // namespace

void CVaxoTool::handle_line_event(uint32_t code) {
  const platform::seh_watch watch(&log_fault_in_line_event);
  // First in, last out: the lock below is let go before this reference, the
  // one that may destroy the tool.
  const call_reference alive(this);
  if (lock_.held_by_this_thread()) {
    // Re-entered from a sink callback: a decoder may be mid-operation, so the
    // event waits for the next safe point of the call that holds the lock.
    if (deferred_count_ < kMaxDeferred) deferred_[deferred_count_++] = code;
    return;
  }
  std::exception_ptr failure;
  {
    std::lock_guard<owner_lock> hold(lock_);
    deferred_budget_ = kMaxDeferred;
    try {
      dispatch_line_event(code);
    } catch (...) {
      failure = std::current_exception();
    }
    std::exception_ptr later = run_deferred_events();
    if (!failure) failure = later;
  }
#if defined(_WIN32)
  // The host may be built with another compiler and runtime: the exception
  // has been logged, and ends here instead of crossing into the host.
  (void)failure;
#else
  if (failure) std::rethrow_exception(failure);
#endif
}

void CVaxoTool::dispatch_line_event(uint32_t code) {
  switch (code) {
    case TESSIC_EVENT_PLUG_IN: on_plug_in(); break;
    case TESSIC_EVENT_PLUG_OUT: on_plug_out(); break;
    case TESSIC_EVENT_LINE_RESET: on_line_reset(); break;
    case TESSIC_EVENT_RINGING: on_line_ringing(); break;
    case TESSIC_EVENT_HOOK_OFF: on_line_hook_off(); break;
    case TESSIC_EVENT_HOOK_ON: on_line_hook_on(); break;
    case TESSIC_EVENT_RING_CANCEL: on_ring_cancel(); break;
    default: break;  // unknown codes are ignored
  }
}

std::exception_ptr CVaxoTool::run_deferred_events() {
  std::exception_ptr first;
  while (deferred_count_ > 0) {
    const uint32_t code = deferred_[0];
    std::copy(deferred_ + 1, deferred_ + deferred_count_, deferred_);
    --deferred_count_;
    if (deferred_budget_ == 0) continue;
    --deferred_budget_;
    try {
      dispatch_line_event(code);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  return first;
}

void CVaxoTool::on_plug_in() {
  try {
    busy_guard guard(&busy);
    line_state = kIdle;
    try {
      if (sink != nullptr) {
        TESSIC_LOGGED("CVaxoTool::on_plug_in", { platform::seh_guarded([&] { agc_off = sink->agc_disabled(); }); });
      }
      init_decoders();
      // The second init is the plug-in sequence hosts rely on (tool_profile.h).
      dtmf_decoder::init();
    } catch (...) {
      // An AGC query that failed skips the initialisation of this plug-in.
    }
  } catch (...) {
  }
  cid_decoder::on_plug_in();
}

void CVaxoTool::init_decoders() {
  try {
    TESSIC_LOGGED("CVaxoTool::init_decoders", { dtmf_decoder::init(); });
    TESSIC_LOGGED("CVaxoTool::init_decoders", { cid_decoder::reset(); });
    TESSIC_LOGGED("CVaxoTool::init_decoders", { agc.reset(); });
  } catch (...) {
    // Logged above; the remaining steps are skipped.
  }
}

void CVaxoTool::on_plug_out() {
  busy_guard guard(&busy);
  line_state = kIdle;
}

void CVaxoTool::on_line_reset() {
  busy_guard guard(&busy);
  line_state = kIdle;
  TESSIC_LOGGED("CVaxoTool::on_line_reset", { cid_decoder::on_line_reset(); });
}

void CVaxoTool::on_line_ringing() {
  TESSIC_LOGGED("CVaxoTool::on_line_ringing", {
    busy_guard guard(&busy);
    line_state = kRinging;
    TESSIC_LOGGED("CVaxoTool::on_line_ringing", { cid_decoder::on_line_ringing(); });
    agc.reset();
  });
}

void CVaxoTool::on_line_hook_off() {
  line_state = kOffHook;
  TESSIC_LOGGED("CVaxoTool::on_line_hook_off", {
    busy_guard guard(&busy);
    TESSIC_LOGGED("CVaxoTool::on_line_hook_off", { cid_decoder::on_line_hook_off(); });
  });
  agc.reset();
}

void CVaxoTool::on_line_hook_on() {
  line_state = kOnHook;
  busy_guard guard(&busy);
}

void CVaxoTool::on_ring_cancel() {
  TESSIC_LOGGED("CVaxoTool::on_ring_cancel", {
    busy_guard guard(&busy);
    line_state = kIdle;
    TESSIC_LOGGED("CVaxoTool::on_ring_cancel", { cid_decoder::on_ring_cancel(); });
  });
}

// ------------------------------------------------------------ record blocks

// (The byte count is named block_bytes here: byte_count is the caller-ID
// decoder's count of message bytes.)
void CVaxoTool::handle_record_wave(int16_t* samples, uint32_t block_bytes) { record_wave(samples, block_bytes, nullptr); }

bool CVaxoTool::copy_ahead(const int16_t* samples, uint32_t block_bytes, stages_ahead& ahead) {
  if (samples == nullptr || block_bytes / 2 != TESSIC_BLOCK_SAMPLES || !block_schedule::usable(*kernels_) ||
      lock_.held_by_this_thread())
    return false;
  {
    std::lock_guard<owner_lock> hold(lock_);
    double fresh = 0.0;
    ahead.agc_on = agc_off == 0 && agc.lanes_apply(fresh);
    if (ahead.agc_on) ahead.before = ahead.after = agc;
    ahead.dtmf_on = true;
    ahead.off_hook = line_state == kOffHook;
    std::memcpy(ahead.dtmf_coefs, tone_coefs, sizeof ahead.dtmf_coefs);
    std::memcpy(ahead.dtmf_before, goertzel_state, sizeof ahead.dtmf_before);
    std::memcpy(ahead.input, samples, sizeof ahead.input);
    // Caller ID takes the block where no handler is busy and the line is
    // not off hook (no nested block gets here): its front half from the
    // decoder's delay lines, now, under the lock.
    ahead.cid_on = busy == 0 && line_state != kOffHook;
    if (ahead.cid_on) {
      ahead.copy_cid_inputs(*this);
      cid_run r(*this, ahead.input, TESSIC_BLOCK_SAMPLES, *kernels_);
      r.front(0, r.chunks());
      r.export_front(ahead.cid_front);
    }
  }
  std::memcpy(ahead.dtmf_state, ahead.dtmf_before, sizeof ahead.dtmf_state);
  if (ahead.agc_on) std::memcpy(ahead.levelled, ahead.input, sizeof ahead.levelled);
  ahead.levels = prepare_block(ahead.input, ahead.off_hook, ahead.work, *kernels_);
  return true;
}

void CVaxoTool::record_wave(int16_t* samples, uint32_t block_bytes, const stages_ahead* ahead) {
  const platform::seh_watch watch(&log_fault_in_record_wave);
  if (samples == nullptr) return;
  const call_reference alive(this);
  const std::size_t n = block_bytes / 2;
  // A block the host got wrong (unmapped, read-only) is found here, before
  // any lock or decoder state is touched, and logged with the fault's code.
  // (A check only on 32-bit Windows; elsewhere the block is taken as given.)
  platform::seh_fault fault;
  if (!platform::probe_block(samples, n * sizeof(int16_t), std::min<std::size_t>(n, TESSIC_BLOCK_SAMPLES) * sizeof(int16_t), &fault)) {
    char msg[128];
    platform::describe(fault, msg, sizeof msg);
    log_exception(__FILE__, "CVaxoTool::handle_record_wave", __LINE__, msg);
    return;
  }
  if (lock_.held_by_this_thread()) {
    process_block(samples, n, true, nullptr);
    return;
  }
  std::lock_guard<owner_lock> hold(lock_);
  deferred_budget_ = kMaxDeferred;
  process_block(samples, n, false, ahead);
  // Events queued by the sink during this block; their handlers logged
  // whatever they let out, and nothing goes back to the host from here.
  (void)run_deferred_events();
}

void CVaxoTool::process_block(int16_t* samples, std::size_t n, bool nested, const stages_ahead* ahead) {
  TESSIC_LOGGED("CVaxoTool::handle_record_wave", {
    try {
      // Caller-ID stage: every sample, unless off hook or a handler is busy.
      // A nested block (sent from a sink callback) skips it, since the
      // decoder may be in the middle of the sample that called the sink.
      // The block path decodes a run of samples per call and stops after any
      // sample that reached a sink callback, so the flags are read again
      // wherever they can have changed: within a run nothing but those
      // callbacks could change them (the tool's lock keeps other threads'
      // events out), and the run returns right after them.
      const bool block_paths = kernels_->set != kernel_set::reference;
      // A whole block takes the schedule that steps the three stages side by
      // side (block_schedule.h); what it ran ahead is kept only where nothing
      // ran between that could have changed it.
      const bool cid_on = !nested && busy == 0 && line_state != kOffHook;
      // A stage run ahead that still starts from what its inputs hold leaves
      // the schedule the others (it is checked again at its turn); with
      // caller ID off and both run ahead, the schedule has nothing to run.
      const bool whole = !nested && n == TESSIC_BLOCK_SAMPLES;
      const bool agc_ahead = whole && ahead != nullptr && ahead->agc_on && ahead->agc_matches(agc, samples);
      const bool dtmf_ahead =
          whole && ahead != nullptr && ahead->dtmf_on && ahead->dtmf_matches(*this, samples, line_state == kOffHook);
      const bool cid_ahead = whole && cid_on && ahead != nullptr && ahead->cid_on && ahead->cid_matches(*this, samples);
      const bool agc_here = agc_off == 0 && !agc_ahead;
      late_object<block_schedule> sched;
      if (whole && block_schedule::usable(*kernels_) && (cid_on || !dtmf_ahead || agc_here))
        sched.emplace(cid_on ? static_cast<cid_decoder*>(this) : nullptr,
                      dtmf_ahead ? nullptr : static_cast<dtmf_decoder*>(this), agc_here ? &agc : nullptr, samples,
                      line_state == kOffHook, *kernels_, cid_ahead ? &ahead->cid_front : nullptr);
      if (sched && !cid_on) {
        bool ended = false;
        (void)sched->run(ended);
      }
      // Without caller ID the loop below has work only where a queued line
      // event, run after its first sample, may switch caller ID on.
      const bool cid_loop = cid_on || (!nested && deferred_count_ > 0);
      for (std::size_t i = 0; cid_loop && i < n;) {
        std::size_t taken = 1;
        if (!nested && busy == 0 && line_state != kOffHook) {
          TESSIC_LOGGED("CVaxoTool::handle_record_wave", {
            bool ended = false;
            if (sched && i == 0)
              taken = sched->run(ended);
            else if (block_paths)
              taken = decode_run(samples + i, n - i, ended, *kernels_);
            else
              ended = decode_sample(samples[i]);
            if (ended) cid_decoder::reset();
          });
        }
        i += taken;
        if (deferred_count_ > 0 && !nested) (void)run_deferred_events();
      }
      // DTMF stage: whole blocks only; a short block would bias the analysis.
      if (n >= TESSIC_BLOCK_SAMPLES) {
        TESSIC_LOGGED("CVaxoTool::handle_record_wave", {
          int16_t code = 16;
          const bool off_hook = line_state == kOffHook;
          bool hit = false;
          if (dtmf_ahead && ahead->dtmf_matches(*this, samples, off_hook)) {
            ahead->commit_dtmf(*this);
            hit = decide(ahead->levels.energy, ahead->levels.half, &code, off_hook);
          } else if (sched && sched->dtmf_ready(*this, samples, off_hook)) {
            sched->dtmf().finish();
            hit = decide(sched->dtmf().energy(), sched->dtmf().half(), &code, off_hook);
          } else {
            hit = block_paths ? detect_block_fast(samples, &code, off_hook, *kernels_)
                              : detect_block(samples, &code, off_hook);
          }
          if (hit && sink != nullptr)
            platform::seh_guarded([&] { sink->on_dtmf_key(static_cast<uint32_t>(static_cast<uint16_t>(code))); });
        });
        if (deferred_count_ > 0 && !nested) (void)run_deferred_events();
      }
      // AGC stage: at most the first 160 samples, in place. process_sample
      // cannot throw, so the block path needs no region per sample.
      if (agc_off == 0) {
        const std::size_t m = std::min<std::size_t>(n, TESSIC_BLOCK_SAMPLES);
        if (agc_ahead && ahead->agc_matches(agc, samples)) {
          ahead->commit_agc(agc, samples);
        } else if (sched && sched->agc_ready(agc, samples)) {
          sched->commit_agc(agc, samples);
        } else if (block_paths) {
          agc.process_block(samples, m, *kernels_);
        } else {
          for (std::size_t i = 0; i < m; ++i) {
            TESSIC_LOGGED("CVaxoTool::handle_record_wave", { samples[i] = agc.process_sample(samples[i]); });
          }
        }
      }
    } catch (...) {
      // The block ends here: the host gets it back as far as it was levelled.
      log_exception(__FILE__, "CVaxoTool::handle_record_wave", __LINE__, nullptr);
    }
  });
}

IVaxoTool* create_tool_on(IVaxoToolSink* sink, const kernel_table& kernels) {
  auto* tool = new CVaxoTool(sink, kernels);
  tool->add_ref();
  return tool;
}

}  // namespace tessic

// ------------------------------------------------------------------- factory

extern "C" TESSIC_EXPORT IVaxoTool* TESSIC_STDCALL create_tessic_vtool(IVaxoToolSink* sink, int32_t /*flags*/) {
#if defined(_WIN32)
  // No exception crosses into a host that may not share our runtime: a tool
  // that cannot be created is a null result.
  try {
    auto* tool = new tessic::CVaxoTool(sink);
    tool->add_ref();
    return tool;
  } catch (...) {
    return nullptr;
  }
#else
  auto* tool = new tessic::CVaxoTool(sink);  // bad_alloc or a constructor failure goes to the host
  tool->add_ref();
  return tool;
#endif
}
