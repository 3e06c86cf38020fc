// The analysis of one telephone line as its audio comes: cut into record
// blocks for the tool (reached through create_tessic_vtool, like any host),
// with the line's events, and turned into the line's timeline as it happens:
// line events, keys, caller-ID messages sent as FSK (parsed, recovered from
// stray bytes, with burst diagnostics) or as DTMF keys, and the levelled
// audio with every key masked. Every host of the project analyses a line
// through this class: listen, and the C interface (include/tessic_line.h).
//
// Memory is bounded however long the line runs: the last kRawKept samples of
// raw audio (for diagnostics and key tones), one carrier's bytes, the keys
// of one burst, and the masker's hold.
#pragma once

#include "host/audio/resampler.h"
#include "host/diagnostics/dtmf_mask.h"
#include "host/diagnostics/live_dtmf_masker.h"
#include "host/line/dtmf_caller_id.h"
#include "host/line/live_cid_assembler.h"
#include "host/line/timeline_entry.h"
#include "tessic_vtool.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessic::line {

struct line_settings {
  unsigned input_rate = 8000;  // another rate is resampled to 8000 Hz
  bool agc_off = false;        // ask the tool to leave the audio unlevelled
  bool mask_dtmf = false;      // the audio handed on has every key silenced (a short delay)
  bool diagnostics = true;     // measure each FSK burst on the raw audio
  bool fsk_caller_id = true;   // caller-ID messages sent as FSK
  bool dtmf_caller_id = true;  // caller IDs sent as DTMF keys
  // At the end, samples short of a block go to the tool as a short block
  // (decoded for caller ID and levelled, not analysed for DTMF), as analyze
  // does; otherwise they are left out.
  bool partial_last_block = false;
  // Plugged in before the first block (unless a plug-in waits already), so
  // that on-hook caller ID is decoded without any further event.
  bool plug_in_at_start = true;
  // A carrier notice no byte followed is a caller-ID entry without bytes
  // ("carrier, no message") where its burst is found on the audio (with
  // diagnostics), closed 3 s after the notice; otherwise only counted.
  bool empty_carriers = false;
};

// What the line reports, in order: a timeline entry, or a notice beside the
// timeline (the FSK carrier, a measured burst's span, a masked span).
struct line_output {
  enum class kind { entry, carrier, burst, masked };
  kind what = kind::entry;
  timeline_entry entry{};           // entry
  std::size_t block = 0;            // carrier: the block of the notice
  diagnostics::sample_span span{};  // burst, masked: stream samples at 8000 Hz
};

struct line_counts {
  std::size_t blocks = 0;
  std::size_t caller_ids = 0;
  std::size_t caller_ids_ok = 0;
  std::size_t keys = 0;
  std::string last_keys;  // the latest keys, at most kKeptKeys
};

// What the tool reported during one record block, in order.
struct tool_notice {
  enum class kind { dtmf, cid_carrier, cid_byte };
  kind what;
  uint32_t value;
};

class line_sink final : public IVaxoToolSink {
 public:
  explicit line_sink(bool agc_off) : agc_off_(agc_off) { notices_.reserve(64); }
  int32_t agc_disabled() override { return agc_off_ ? 1 : 0; }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t code) override { notices_.push_back({tool_notice::kind::dtmf, code}); }
  void on_cid_carrier() override { notices_.push_back({tool_notice::kind::cid_carrier, 0}); }
  void on_cid_byte(uint32_t value) override { notices_.push_back({tool_notice::kind::cid_byte, value}); }
  void reserved6() override {}
  std::vector<tool_notice>& notices() { return notices_; }

 private:
  bool agc_off_;
  std::vector<tool_notice> notices_;
};

class line_analysis {
 public:
  static constexpr std::size_t kKeptKeys = 64;
  // Raw audio kept for the diagnostics and the key tones: 10 s, longer than
  // the look-back of a burst's measurement and a carrier's longest message.
  static constexpr std::size_t kRawKept = 80000;
  // Raw audio beyond kRawKept dropped at once (whole blocks): 10 s, so that
  // the kept audio moves once every 500 blocks, not every 50.
  static constexpr std::size_t kRawSlack = 80000;

  // Throws audio_error when the resampler cannot be set up, std::bad_alloc
  // when the tool cannot be created.
  explicit line_analysis(const line_settings& settings);
  ~line_analysis();
  line_analysis(const line_analysis&) = delete;
  line_analysis& operator=(const line_analysis&) = delete;

  // A line event (TESSIC_EVENT_*), applied before the next record block.
  void line_event(uint32_t code) { waiting_.push_back(code); }

  // Takes samples at the input rate (every stride-th value, from samples[0]);
  // whole blocks go to the tool at once, at most up to block_limit blocks in
  // all. Appends what happened to out and, with audio, the stored audio
  // (levelled, masked) that is final.
  void feed(const int16_t* samples, std::size_t count, std::size_t stride, std::size_t block_limit,
            std::vector<line_output>& out, std::vector<int16_t>* audio);
  void feed(const float* samples, std::size_t count, std::size_t stride, std::size_t block_limit,
            std::vector<line_output>& out, std::vector<int16_t>* audio);
  // feed() in steps, for a host that hands several lines' blocks to the
  // library in one call (tessic_handle_record_waves): take() queues the
  // samples; while block_ready(), begin_block() applies the waiting line
  // events and returns the next block, which goes to tool() (or the batch),
  // and end_block() takes what the tool reported; settle() then trims the
  // queue. feed() is these steps with one handle_record_wave per block.
  void take(const int16_t* samples, std::size_t count, std::size_t stride);
  void take(const float* samples, std::size_t count, std::size_t stride);
  bool block_ready(std::size_t block_limit) const;
  // Samples taken and not yet gone to the tool (at 8000 Hz).
  std::size_t queued() const { return pending_.size() - pending_from_; }
  int16_t* begin_block(std::vector<line_output>& out) { return begin_block(out, TESSIC_BLOCK_SAMPLES); }
  void end_block(std::vector<line_output>& out, std::vector<int16_t>* audio);
  void settle(std::size_t block_limit);
  IVaxoTool* tool() const { return tool_; }

  // Every timeline entry still to come has a block of at least this: entries
  // before it are final in timeline order (a caller ID at its carrier notice
  // or before its first key), those at it may still get one before them.
  std::size_t settled_block() const;
  // With a buffer, every block appends its samples as they went to the tool
  // (before the AGC) to it; null: none.
  void record_to(std::vector<int16_t>* recorded) { recorded_ = recorded; }

  // The end of the audio: closes what is open and releases the held audio.
  // Line events still waiting are applied after the last block.
  void finish(std::vector<line_output>& out, std::vector<int16_t>* audio);
  // finish() in steps, for a host that applies line events at their blocks
  // up to the end: end_input() takes what the resampler still holds (whole
  // blocks then go as ever), last_block() runs the samples short of a block
  // (with partial_last_block); finish() then does the rest.
  void end_input();
  void last_block(std::vector<line_output>& out, std::vector<int16_t>* audio);

  const line_settings& settings() const { return settings_; }
  const line_counts& counts() const { return counts_; }
  const live_cid_assembler& assembler() const { return assembler_; }
  // The spans silenced in the audio so far; null without masking.
  const std::vector<diagnostics::sample_span>* masked() const { return masker_ ? &masker_->spans() : nullptr; }

 private:
  struct pending_key {
    std::size_t block;
    uint32_t code;
    std::optional<std::size_t> quiet_from;  // stream sample where its tone was first found gone
  };

  void run_blocks(std::size_t block_limit, std::vector<line_output>& out, std::vector<int16_t>* audio);
  int16_t* begin_block(std::vector<line_output>& out, std::size_t n);
  void apply_line_events(std::vector<line_output>& out);
  void take_notices(std::vector<line_output>& out);
  void close_messages(bool all, std::vector<line_output>& out);
  void settle_keys(bool all, std::vector<line_output>& out);
  void emit(timeline_entry e, std::vector<line_output>& out);
  void emit_burst(std::optional<dtmf_cid_burst> b, std::vector<line_output>& out);
  void emit_masked(bool all, std::vector<line_output>& out);
  std::optional<diagnostics::fsk_burst_diagnostics> measure_burst(const timeline_entry& e) const;
  std::size_t stream_end() const { return raw_base_ + raw_.size(); }

  line_settings settings_;
  line_sink sink_;
  IVaxoTool* tool_ = nullptr;
  std::unique_ptr<audio::resampler> resampler_;
  std::vector<float> resample_in_;
  std::vector<float> resample_out_;
  std::vector<int16_t> pending_;
  std::size_t pending_from_ = 0;
  std::vector<uint32_t> waiting_;  // line events for the next block
  live_cid_assembler assembler_;
  std::vector<callerid::grouped_message> closed_;
  std::vector<timeline_entry> measuring_;  // FSK caller IDs waiting for the audio after them
  std::vector<pending_key> keys_;          // keys whose tone is still sounding
  dtmf_cid_tracker tracker_;
  std::vector<int16_t> raw_;               // the latest raw audio, at most kRawKept + kRawSlack samples
  std::size_t raw_base_ = 0;               // stream sample of raw_[0]
  std::optional<std::size_t> first_ring_;  // stream sample of the first ring
  std::unique_ptr<diagnostics::live_dtmf_masker> masker_;
  std::size_t masked_out_ = 0;             // masker spans handed on
  std::array<int16_t, TESSIC_BLOCK_SAMPLES> block_{};      // the block the tool levels in place
  std::array<int16_t, TESSIC_BLOCK_SAMPLES> raw_block_{};  // and as it came
  std::size_t block_n_ = 0;                                // samples in it (the last may be short)
  std::vector<char> block_keys_;           // keys reported for the current block
  std::vector<int16_t> released_;          // masked samples ready
  std::vector<int16_t>* recorded_ = nullptr;
  bool input_ended_ = false;
  line_counts counts_;
};

}  // namespace tessic::line
