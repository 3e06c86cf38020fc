// One runner per measured stage, each fed whole 160-sample blocks: the tool
// (on its best kernel set, and on the reference set: the plain code), each
// stage alone (plain code and block path), and the spandsp peer. Shared by bench_pipeline and the callgrind driver.
#pragma once

#include "bench/line_signal.h"
#if TESSIC_BENCH_SPANDSP
#include "bench/spandsp_peer.h"
#endif
#include "src/dsp/cid_decoder.h"
#include "src/dsp/dtmf_decoder.h"
#include "src/dsp/kernels/kernel_table.h"
#include "src/dsp/voice_agc.h"
#include "src/tool/vaxo_toolbox.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessic::bench {

class stage_runner {
 public:
  virtual ~stage_runner() = default;
  virtual void block(const int16_t* pcm) = 0;
  // Something every run's result feeds, so that no work can be skipped.
  virtual uint64_t checksum() const = 0;
};

// The tool as a host holds it: the factory's object behind IVaxoTool (on the
// kernel set the factory picks, or on another).
class pipeline_runner final : public stage_runner {
 public:
  // agc_off: the host switches the AGC off at plug-in, so the tool runs
  // caller ID and DTMF alone. off_hook: the line is in a call (plug-in, then
  // hook off), so the tool skips caller ID; otherwise it is on hook.
  explicit pipeline_runner(const kernel_table& kernels, bool agc_off = false, bool off_hook = false)
      : tool_(create_tool_on(&sink_, kernels)) {
    if (agc_off || off_hook) {
      sink_.agc_off = agc_off ? 1 : 0;
      tool_->handle_line_event(TESSIC_EVENT_PLUG_IN);
    }
    if (off_hook) tool_->handle_line_event(TESSIC_EVENT_HOOK_OFF);
  }
  ~pipeline_runner() override { tool_->release(); }
  void block(const int16_t* pcm) override {
    std::copy_n(pcm, TESSIC_BLOCK_SAMPLES, buf_.data());
    tool_->handle_record_wave(buf_.data(), static_cast<uint32_t>(2 * TESSIC_BLOCK_SAMPLES));
    sum_ += static_cast<uint16_t>(buf_[17]);
  }
  uint64_t checksum() const override { return sum_ + sink_.bytes + sink_.keys + sink_.carriers; }

 private:
  counting_sink sink_;
  IVaxoTool* tool_;
  std::array<int16_t, TESSIC_BLOCK_SAMPLES> buf_{};
  uint64_t sum_ = 0;
};

// Several lines, each with its own tool at its own place in the signal; one
// block() is one block for every line, handed over in one batch
// (tessic_handle_record_waves) or one handle_record_wave per line. The pcm
// argument is not used: each line reads its own block of the shared signal.
class lines_runner final : public stage_runner {
 public:
  // off_hook: every line in a call (plug-in, then hook off: no caller ID);
  // otherwise every line on hook (caller ID, DTMF and the AGC).
  lines_runner(const kernel_table& kernels, std::size_t lines, bool batched, bool off_hook = false)
      : signal_(line_signal()), batched_(batched), sinks_(lines), buf_(lines * TESSIC_BLOCK_SAMPLES) {
    const std::size_t blocks = signal_.size() / TESSIC_BLOCK_SAMPLES;
    for (std::size_t l = 0; l < lines; ++l) {
      tools_.push_back(create_tool_on(&sinks_[l], kernels));
      if (off_hook) {
        tools_.back()->handle_line_event(TESSIC_EVENT_PLUG_IN);
        tools_.back()->handle_line_event(TESSIC_EVENT_HOOK_OFF);
      }
      at_.push_back((l * 37) % blocks);
      ptrs_.push_back(&buf_[l * TESSIC_BLOCK_SAMPLES]);
      bytes_.push_back(static_cast<uint32_t>(2 * TESSIC_BLOCK_SAMPLES));
    }
  }
  ~lines_runner() override {
    for (IVaxoTool* t : tools_) t->release();
  }
  void block(const int16_t* /*pcm*/) override {
    const std::size_t blocks = signal_.size() / TESSIC_BLOCK_SAMPLES;
    for (std::size_t l = 0; l < tools_.size(); ++l) {
      std::copy_n(&signal_[at_[l] * TESSIC_BLOCK_SAMPLES], TESSIC_BLOCK_SAMPLES, ptrs_[l]);
      if (++at_[l] == blocks) at_[l] = 0;
    }
    if (batched_) {
      tessic_handle_record_waves(tools_.data(), ptrs_.data(), bytes_.data(), static_cast<uint32_t>(tools_.size()));
    } else {
      for (std::size_t l = 0; l < tools_.size(); ++l) tools_[l]->handle_record_wave(ptrs_[l], bytes_[l]);
    }
    for (const int16_t* b : ptrs_) sum_ += static_cast<uint16_t>(b[17]);
  }
  uint64_t checksum() const override {
    uint64_t s = sum_;
    for (const auto& k : sinks_) s += k.bytes + k.keys + k.carriers;
    return s;
  }

 private:
  std::vector<int16_t> signal_;
  bool batched_;
  std::vector<counting_sink> sinks_;
  std::vector<IVaxoTool*> tools_;
  std::vector<std::size_t> at_;
  std::vector<int16_t> buf_;
  std::vector<int16_t*> ptrs_;
  std::vector<uint32_t> bytes_;
  uint64_t sum_ = 0;
};

class cid_counting final : public cid_decoder {
 public:
  void OnCidData(uint8_t ch) override { bytes += ch; }
  uint64_t bytes = 0;
};

class cid_runner final : public stage_runner {
 public:
  // Null kernels: decode_sample per sample.
  explicit cid_runner(const kernel_table* kernels) : kernels_(kernels) {
    dec_.demod_hook = false;  // cid_counting keeps the base OnDemodSample
    dec_.reset();
  }
  void block(const int16_t* pcm) override {
    if (kernels_ != nullptr) {
      std::size_t i = 0;
      while (i < TESSIC_BLOCK_SAMPLES) {
        bool ended = false;
        i += dec_.decode_run(pcm + i, TESSIC_BLOCK_SAMPLES - i, ended, *kernels_);
        if (ended) dec_.reset();
      }
    } else {
      for (std::size_t i = 0; i < TESSIC_BLOCK_SAMPLES; ++i)
        if (dec_.decode_sample(pcm[i])) dec_.reset();
    }
  }
  uint64_t checksum() const override { return dec_.bytes + static_cast<uint16_t>(dec_.prev_demod); }

 private:
  const kernel_table* kernels_;
  cid_counting dec_;
};

class dtmf_runner final : public stage_runner {
 public:
  // Null kernels: detect_block, the plain code.
  explicit dtmf_runner(const kernel_table* kernels) : kernels_(kernels) { dec_.init(); }
  void block(const int16_t* pcm) override {
    int16_t code = 16;
    const bool hit = kernels_ != nullptr ? dec_.detect_block_fast(pcm, &code, false, *kernels_)
                                         : dec_.detect_block(pcm, &code, false);
    if (hit) sum_ += static_cast<uint64_t>(code) + 1;
    sum_ += static_cast<uint16_t>(dec_.tone_power[3]);
  }
  uint64_t checksum() const override { return sum_; }

 private:
  const kernel_table* kernels_;
  dtmf_decoder dec_;
  uint64_t sum_ = 0;
};

class agc_runner final : public stage_runner {
 public:
  // Null kernels: the plain step per sample.
  explicit agc_runner(const kernel_table* kernels) : kernels_(kernels) {}
  void block(const int16_t* pcm) override {
    std::copy_n(pcm, TESSIC_BLOCK_SAMPLES, buf_.data());
    if (kernels_ != nullptr) {
      agc_.process_block(buf_.data(), TESSIC_BLOCK_SAMPLES, *kernels_);
    } else {
      for (int16_t& s : buf_) s = agc_.process_sample(s);
    }
    sum_ += static_cast<uint16_t>(buf_[99]);
  }
  uint64_t checksum() const override { return sum_; }

 private:
  const kernel_table* kernels_;
  voice_agc agc_;
  std::array<int16_t, TESSIC_BLOCK_SAMPLES> buf_{};
  uint64_t sum_ = 0;
};

#if TESSIC_BENCH_SPANDSP
// spandsp: caller ID, DTMF, or both on the same block.
class spandsp_runner final : public stage_runner {
 public:
  spandsp_runner(bool cid, bool dtmf) : cid_(cid), dtmf_(dtmf) {}
  void block(const int16_t* pcm) override {
    if (cid_) peer_.caller_id_block(pcm, TESSIC_BLOCK_SAMPLES);
    if (dtmf_) peer_.dtmf_block(pcm, TESSIC_BLOCK_SAMPLES);
  }
  uint64_t checksum() const override { return peer_.bytes + peer_.keys; }

 private:
  bool cid_, dtmf_;
  spandsp_peer peer_;
};
#endif

struct stage_entry {
  const char* name;
  std::unique_ptr<stage_runner> (*make)();
};

// A given set where the CPU offers it, else the best one: the cases named
// after a set compare it with the best (the active) set in one run.
inline const kernel_table& set_or_active(kernel_set set) {
  const kernel_table* k = kernels_for(set);
  return k != nullptr ? *k : active_kernels();
}

inline const std::vector<stage_entry> kStages = {
    {"pipeline", [] { return std::unique_ptr<stage_runner>(new pipeline_runner(active_kernels())); }},
    {"pipeline_cid_dtmf", [] { return std::unique_ptr<stage_runner>(new pipeline_runner(active_kernels(), true)); }},
    {"pipeline_off_hook",
     [] { return std::unique_ptr<stage_runner>(new pipeline_runner(active_kernels(), false, true)); }},
    {"pipeline_reference",
     [] { return std::unique_ptr<stage_runner>(new pipeline_runner(*kernels_for(kernel_set::reference))); }},
    {"cid", [] { return std::unique_ptr<stage_runner>(new cid_runner(&active_kernels())); }},
    {"cid_reference", [] { return std::unique_ptr<stage_runner>(new cid_runner(nullptr)); }},
    {"dtmf", [] { return std::unique_ptr<stage_runner>(new dtmf_runner(&active_kernels())); }},
    {"dtmf_reference", [] { return std::unique_ptr<stage_runner>(new dtmf_runner(nullptr)); }},
    {"agc", [] { return std::unique_ptr<stage_runner>(new agc_runner(&active_kernels())); }},
    // The SSE2 set's block loop on any CPU (the best set where there is none).
    {"agc_baseline",
     [] {
       const kernel_table* sse2 = kernels_for(kernel_set::sse2);
       return std::unique_ptr<stage_runner>(new agc_runner(sse2 != nullptr ? sse2 : &active_kernels()));
     }},
    {"agc_reference", [] { return std::unique_ptr<stage_runner>(new agc_runner(nullptr)); }},
    // The AVX2 set (the best one where the CPU has no AVX2).
    {"pipeline_avx2",
     [] { return std::unique_ptr<stage_runner>(new pipeline_runner(set_or_active(kernel_set::avx2))); }},
    {"pipeline_cid_dtmf_avx2",
     [] { return std::unique_ptr<stage_runner>(new pipeline_runner(set_or_active(kernel_set::avx2), true)); }},
    {"cid_avx2", [] { return std::unique_ptr<stage_runner>(new cid_runner(&set_or_active(kernel_set::avx2))); }},
    {"dtmf_avx2", [] { return std::unique_ptr<stage_runner>(new dtmf_runner(&set_or_active(kernel_set::avx2))); }},
    {"agc_avx2", [] { return std::unique_ptr<stage_runner>(new agc_runner(&set_or_active(kernel_set::avx2))); }},
    // Eight lines a call: in one batch, and one call per line.
    {"batch8", [] { return std::unique_ptr<stage_runner>(new lines_runner(active_kernels(), 8, true)); }},
    {"loop8", [] { return std::unique_ptr<stage_runner>(new lines_runner(active_kernels(), 8, false)); }},
    {"batch8_off_hook",
     [] { return std::unique_ptr<stage_runner>(new lines_runner(active_kernels(), 8, true, true)); }},
    {"loop8_off_hook",
     [] { return std::unique_ptr<stage_runner>(new lines_runner(active_kernels(), 8, false, true)); }},
#if TESSIC_BENCH_SPANDSP
    {"spandsp", [] { return std::unique_ptr<stage_runner>(new spandsp_runner(true, true)); }},
    {"spandsp_cid", [] { return std::unique_ptr<stage_runner>(new spandsp_runner(true, false)); }},
    {"spandsp_dtmf", [] { return std::unique_ptr<stage_runner>(new spandsp_runner(false, true)); }},
#endif
};

}  // namespace tessic::bench
