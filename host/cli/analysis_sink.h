// The host's side of the tool boundary: records what the tool reports, each
// report stamped with the record block during which it came.
#pragma once

#include "tessic_vtool.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessic::cli {

struct tool_report {
  enum class kind { line_event, dtmf, cid_carrier, cid_byte };
  kind what;
  std::size_t block;
  uint32_t value;  // event code, key code or byte
};

class analysis_sink final : public IVaxoToolSink {
 public:
  explicit analysis_sink(bool agc_off) : agc_off_(agc_off) {}

  // The block that the next reports belong to.
  void set_block(std::size_t block) { block_ = block; }
  // A line event the host hands to the tool, kept in the same sequence.
  void note_line_event(uint32_t code) { reports_.push_back({tool_report::kind::line_event, block_, code}); }

  int32_t agc_disabled() override { return agc_off_ ? 1 : 0; }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t code) override { reports_.push_back({tool_report::kind::dtmf, block_, code}); }
  void on_cid_carrier() override { reports_.push_back({tool_report::kind::cid_carrier, block_, 0}); }
  void on_cid_byte(uint32_t value) override { reports_.push_back({tool_report::kind::cid_byte, block_, value}); }
  void reserved6() override {}

  const std::vector<tool_report>& reports() const { return reports_; }

 private:
  bool agc_off_;
  std::size_t block_ = 0;
  std::vector<tool_report> reports_;
};

}  // namespace tessic::cli
