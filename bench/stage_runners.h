// One runner per measured stage, each fed whole 160-sample blocks: the tool
// through the public factory, each stage alone (reference and fast path), and
// the spandsp peer. Shared by bench_pipeline and the callgrind driver.
#pragma once

#include "bench/line_signal.h"
#if TESSIC_BENCH_SPANDSP
#include "bench/spandsp_peer.h"
#endif
#include "src/dsp/cid_decoder.h"
#include "src/dsp/dtmf_decoder.h"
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

// The tool as a host holds it: the factory's object behind IVaxoTool.
class pipeline_runner final : public stage_runner {
 public:
  explicit pipeline_runner(bool fast) : tool_(create_tessic_vtool(&sink_, 0)) {
    static_cast<CVaxoTool*>(tool_)->fast_paths = fast;
  }
  ~pipeline_runner() override { tool_->release(); }
  void block(const int16_t* pcm) override {
    std::copy_n(pcm, kBlock, buf_.data());
    tool_->handle_record_wave(buf_.data(), static_cast<uint32_t>(2 * kBlock));
    sum_ += static_cast<uint16_t>(buf_[17]);
  }
  uint64_t checksum() const override { return sum_ + sink_.bytes + sink_.keys + sink_.carriers; }

 private:
  counting_sink sink_;
  IVaxoTool* tool_;
  std::array<int16_t, kBlock> buf_{};
  uint64_t sum_ = 0;
};

class cid_counting final : public cid_decoder {
 public:
  void OnCidData(uint8_t ch) override { bytes += ch; }
  uint64_t bytes = 0;
};

class cid_runner final : public stage_runner {
 public:
  explicit cid_runner(bool fast) : fast_(fast) {
    dec_.demod_hook = false;  // cid_counting keeps the base OnDemodSample
    dec_.reset();
  }
  void block(const int16_t* pcm) override {
    if (fast_) {
      std::size_t i = 0;
      while (i < kBlock) {
        bool ended = false;
        i += dec_.decode_run(pcm + i, kBlock - i, ended);
        if (ended) dec_.reset();
      }
    } else {
      for (std::size_t i = 0; i < kBlock; ++i)
        if (dec_.decode_sample(pcm[i])) dec_.reset();
    }
  }
  uint64_t checksum() const override { return dec_.bytes + static_cast<uint16_t>(dec_.prev_demod); }

 private:
  bool fast_;
  cid_counting dec_;
};

class dtmf_runner final : public stage_runner {
 public:
  explicit dtmf_runner(bool fast) : fast_(fast) { dec_.init(); }
  void block(const int16_t* pcm) override {
    int16_t code = 16;
    const bool hit = fast_ ? dec_.detect_block_fast(pcm, &code, false) : dec_.detect_block(pcm, &code, false);
    if (hit) sum_ += static_cast<uint64_t>(code) + 1;
    sum_ += static_cast<uint16_t>(dec_.tone_power[3]);
  }
  uint64_t checksum() const override { return sum_; }

 private:
  bool fast_;
  dtmf_decoder dec_;
  uint64_t sum_ = 0;
};

class agc_runner final : public stage_runner {
 public:
  enum class path { block, block_baseline, plain };
  explicit agc_runner(path p) : path_(p) {}
  void block(const int16_t* pcm) override {
    std::copy_n(pcm, kBlock, buf_.data());
    if (path_ == path::block) {
      agc_.process_block(buf_.data(), kBlock);
    } else if (path_ == path::block_baseline) {
      agc_.process_block_baseline(buf_.data(), kBlock);
    } else {
      for (int16_t& s : buf_) s = agc_.process_sample(s);
    }
    sum_ += static_cast<uint16_t>(buf_[99]);
  }
  uint64_t checksum() const override { return sum_; }

 private:
  path path_;
  voice_agc agc_;
  std::array<int16_t, kBlock> buf_{};
  uint64_t sum_ = 0;
};

#if TESSIC_BENCH_SPANDSP
// spandsp: caller ID, DTMF, or both on the same block.
class spandsp_runner final : public stage_runner {
 public:
  spandsp_runner(bool cid, bool dtmf) : cid_(cid), dtmf_(dtmf) {}
  void block(const int16_t* pcm) override {
    if (cid_) peer_.caller_id_block(pcm, kBlock);
    if (dtmf_) peer_.dtmf_block(pcm, kBlock);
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

inline const std::vector<stage_entry> kStages = {
    {"pipeline", [] { return std::unique_ptr<stage_runner>(new pipeline_runner(true)); }},
    {"pipeline_reference", [] { return std::unique_ptr<stage_runner>(new pipeline_runner(false)); }},
    {"cid", [] { return std::unique_ptr<stage_runner>(new cid_runner(true)); }},
    {"cid_reference", [] { return std::unique_ptr<stage_runner>(new cid_runner(false)); }},
    {"dtmf", [] { return std::unique_ptr<stage_runner>(new dtmf_runner(true)); }},
    {"dtmf_reference", [] { return std::unique_ptr<stage_runner>(new dtmf_runner(false)); }},
    {"agc", [] { return std::unique_ptr<stage_runner>(new agc_runner(agc_runner::path::block)); }},
    {"agc_baseline", [] { return std::unique_ptr<stage_runner>(new agc_runner(agc_runner::path::block_baseline)); }},
    {"agc_reference", [] { return std::unique_ptr<stage_runner>(new agc_runner(agc_runner::path::plain)); }},
#if TESSIC_BENCH_SPANDSP
    {"spandsp", [] { return std::unique_ptr<stage_runner>(new spandsp_runner(true, true)); }},
    {"spandsp_cid", [] { return std::unique_ptr<stage_runner>(new spandsp_runner(true, false)); }},
    {"spandsp_dtmf", [] { return std::unique_ptr<stage_runner>(new spandsp_runner(false, true)); }},
#endif
};

}  // namespace tessic::bench
