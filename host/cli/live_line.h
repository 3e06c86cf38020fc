// One live line of tessic-vtool listen: its tool and sink, its audio cut into
// record blocks, its caller-ID messages, its levelled copy and its counts.
// Holds a fixed amount of memory however long it runs.
#pragma once

#include "host/audio/live_wav_writer.h"
#include "host/audio/resampler.h"
#include "host/callerid/cid_message_parser.h"
#include "host/cli/live_cid_assembler.h"
#include "host/diagnostics/live_dtmf_masker.h"
#include "tessic_vtool.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessic::cli {

// What the tool reported during one call, in order.
struct live_report {
  enum class kind { dtmf, cid_carrier, cid_byte };
  kind what;
  uint32_t value;
};

class live_sink final : public IVaxoToolSink {
 public:
  explicit live_sink(bool agc_off) : agc_off_(agc_off) { reports_.reserve(64); }
  int32_t agc_disabled() override { return agc_off_ ? 1 : 0; }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t code) override { reports_.push_back({live_report::kind::dtmf, code}); }
  void on_cid_carrier() override { reports_.push_back({live_report::kind::cid_carrier, 0}); }
  void on_cid_byte(uint32_t value) override { reports_.push_back({live_report::kind::cid_byte, value}); }
  void reserved6() override {}
  // Takes the reports gathered so far.
  std::vector<live_report>& reports() { return reports_; }

 private:
  bool agc_off_;
  std::vector<live_report> reports_;
};

// An event of a line, as listen prints it.
struct live_event {
  enum class kind { line_event, dtmf, caller_id };
  kind what;
  std::size_t block;
  uint32_t code = 0;                    // line event or key
  callerid::grouped_message group;      // caller_id
  callerid::cid_message message;        // caller_id
};

struct line_counts {
  std::size_t blocks = 0;
  std::size_t caller_ids = 0;
  std::size_t caller_ids_ok = 0;
  std::size_t keys = 0;
  std::string last_keys;  // the latest keys, at most kKeptKeys
};

class live_line {
 public:
  static constexpr std::size_t kKeptKeys = 64;

  // Throws audio_error when the resampler or the levelled copy cannot be set up.
  // With mask_dtmf, the copy has every key silenced (a short delay).
  live_line(std::size_t index, unsigned capture_rate, bool agc_off, const std::string& output_path,
            bool mask_dtmf = false);
  ~live_line();
  live_line(const live_line&) = delete;
  live_line& operator=(const live_line&) = delete;

  std::size_t index() const { return index_; }

  // Takes captured samples of this line (at the capture rate); whole blocks
  // are handed to the tool at once, at most up to `block_limit` blocks in
  // all. Line events waiting for the line go to the tool before the next
  // block. Appends what happened to events.
  void feed(const int16_t* samples, std::size_t count, std::size_t stride, std::size_t block_limit,
            std::vector<uint32_t>& line_events, std::vector<live_event>& events);
  // feed() in steps, for a host that hands several lines' blocks to the
  // library in one call (tessic_handle_record_waves): take() queues the
  // samples; while block_ready(), begin_block() sends the waiting line
  // events and returns the next block, which goes to tool() (or the batch),
  // and end_block() takes what the tool reported; settle() then trims the
  // queue. feed() is these steps with one handle_record_wave per block.
  void take(const int16_t* samples, std::size_t count, std::size_t stride);
  bool block_ready(std::size_t block_limit) const;
  int16_t* begin_block(std::vector<uint32_t>& line_events, std::vector<live_event>& events);
  void end_block(std::vector<live_event>& events);
  void settle(std::size_t block_limit);
  IVaxoTool* tool() const { return tool_; }

  // Closes an open caller-ID message and the levelled copy.
  void finish(std::vector<live_event>& events);

  const line_counts& counts() const { return counts_; }
  const live_cid_assembler& assembler() const { return assembler_; }
  const std::string& output_path() const { return output_path_; }
  const std::optional<std::string>& output_error() const { return output_error_; }
  // The spans silenced in the copy so far; null without masking.
  const std::vector<diagnostics::sample_span>* masked() const { return masker_ ? &masker_->spans() : nullptr; }

 private:
  void take_reports(std::vector<live_event>& events);
  void messages_to_events(std::vector<live_event>& events);
  void write_levelled(const int16_t* samples, std::size_t n);

  std::size_t index_;
  live_sink sink_;
  IVaxoTool* tool_ = nullptr;
  std::unique_ptr<audio::resampler> resampler_;
  std::vector<float> resample_in_;
  std::vector<float> resample_out_;
  std::vector<int16_t> pending_;
  std::size_t pending_from_ = 0;
  live_cid_assembler assembler_;
  std::vector<callerid::grouped_message> closed_;
  std::unique_ptr<audio::live_wav_writer> writer_;
  std::unique_ptr<diagnostics::live_dtmf_masker> masker_;
  std::array<int16_t, TESSIC_BLOCK_SAMPLES> block_{};  // the block the tool levels in place
  std::array<int16_t, TESSIC_BLOCK_SAMPLES> raw_{};    // and as it came
  std::vector<char> block_keys_;     // keys reported for the current block
  std::vector<int16_t> released_;    // masked samples ready for the copy
  std::string output_path_;
  std::optional<std::string> output_error_;
  line_counts counts_;
};

}  // namespace tessic::cli
