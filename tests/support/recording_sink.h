// A host sink for tests: records every call in order and can be told to throw
// from any of its four calls or to run a hook (e.g. re-enter the tool).
#pragma once

#include "tessic_vtool.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessic::testing {

struct sink_call {
  enum kind { agc_query, dtmf, carrier, byte } what;
  uint32_t value;
  bool operator==(const sink_call&) const = default;
};

class recording_sink : public IVaxoToolSink {
 public:
  int32_t agc_answer = 0;
  bool throw_agc = false, throw_dtmf = false, throw_carrier = false, throw_byte = false;
  std::function<void(const sink_call&)> hook;  // runs after the call is recorded
  std::vector<sink_call> calls;
  std::atomic<int> agc_queries{0};

  int32_t agc_disabled() override {
    ++agc_queries;
    note({sink_call::agc_query, 0});
    if (throw_agc) throw std::runtime_error("agc_disabled failed");
    return agc_answer;
  }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t code) override {
    note({sink_call::dtmf, code});
    if (throw_dtmf) throw std::runtime_error("on_dtmf_key failed");
  }
  void on_cid_carrier() override {
    note({sink_call::carrier, 0});
    if (throw_carrier) throw std::runtime_error("on_cid_carrier failed");
  }
  void on_cid_byte(uint32_t value) override {
    note({sink_call::byte, value});
    if (throw_byte) throw std::runtime_error("on_cid_byte failed");
  }
  void reserved6() override {}

  std::vector<uint32_t> values(sink_call::kind k) const {
    std::vector<uint32_t> out;
    for (const auto& c : calls)
      if (c.what == k) out.push_back(c.value);
    return out;
  }
  int count(sink_call::kind k) const { return static_cast<int>(values(k).size()); }

 private:
  void note(const sink_call& c) {
    calls.push_back(c);
    if (hook) hook(c);
  }
};

}  // namespace tessic::testing
