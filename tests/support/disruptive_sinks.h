// A call as one line sees it (noise, caller-ID bursts of both standards,
// keys on and off hook, host events, odd block sizes) and sinks that do one
// disruptive thing at one callback: what the block-path tests feed a tool
// on a kernel set and one on the reference set (or per-line calls beside a
// batch of lines), demanding the same blocks, sink calls and state.
#pragma once

#include "src/tool/vaxo_toolbox.h"

#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "tests/support/recording_sink.h"

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

namespace tessic::testing {

inline std::vector<int16_t> noise(std::size_t n, uint32_t seed, int amplitude) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

inline std::vector<uint8_t> message() {
  return synth::mdmf_message().date_time("12240630").number("0123456789").name("SCHEDULE").bytes();
}

inline std::vector<int16_t> burst(synth::fsk_standard st, double dbm0, uint64_t seed) {
  synth::fsk_params p;
  p.standard = st;
  p.dbm0 = dbm0;
  p.snr_db = 30;
  p.lead_ms = 53;
  p.trail_ms = 90;
  p.seed = seed;
  p.random_phase = true;
  return synth::to_pcm(synth::fsk_caller_id(message(), {}, p));
}

// One part of the call: samples, the block sizes to cut them into, and a host
// event sent before the part.
struct part {
  std::vector<int16_t> pcm;
  uint32_t event = 0;  // 0: none
  bool odd_blocks = false;
};

inline std::vector<part> call() {
  const auto keys = synth::to_pcm(synth::dtmf_sequence("159#", {.dbm0 = -10}));
  return {
      {noise(1600, 1, 30)},
      {burst(synth::fsk_standard::bell202, -15, 2)},
      {keys},
      {noise(4000, 3, 4000), 0, true},
      {keys, TESSIC_EVENT_HOOK_OFF},
      {noise(2400, 4, 20000)},
      {std::vector<int16_t>(1600, 0), TESSIC_EVENT_HOOK_ON},
      {burst(synth::fsk_standard::v23, -30, 5), TESSIC_EVENT_RINGING},
      {keys},
  };
}

// What the sink does at the chosen callback; tool is the tool that called,
// block the block being processed.
using sink_action = std::function<void(CVaxoTool& tool, IVaxoTool& itf, int16_t* block, recording_sink& sink)>;

struct action_case {
  const char* name;
  sink_action act;
};

inline const std::vector<action_case>& actions() {
  static const std::vector<action_case> table = {
      {"nothing", [](CVaxoTool&, IVaxoTool&, int16_t*, recording_sink&) {}},
      {"throw", [](CVaxoTool&, IVaxoTool&, int16_t*, recording_sink&) { throw std::runtime_error("sink"); }},
      {"ringing (resets caller ID and AGC)",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, recording_sink&) { t.handle_line_event(TESSIC_EVENT_RINGING); }},
      {"ring cancel (resets caller ID)",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, recording_sink&) { t.handle_line_event(TESSIC_EVENT_RING_CANCEL); }},
      {"hook off (line state, AGC reset)",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, recording_sink&) { t.handle_line_event(TESSIC_EVENT_HOOK_OFF); }},
      {"plug-in that turns the AGC off",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, recording_sink& s) {
         s.agc_answer = 1;
         t.handle_line_event(TESSIC_EVENT_PLUG_IN);
       }},
      {"plug-in whose AGC query throws",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, recording_sink& s) {
         s.throw_agc = true;
         t.handle_line_event(TESSIC_EVENT_PLUG_IN);
       }},
      {"line reset and plug-out",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, recording_sink&) {
         t.handle_line_event(TESSIC_EVENT_LINE_RESET);
         t.handle_line_event(TESSIC_EVENT_PLUG_OUT);
       }},
      {"nested block in the same buffer",
       [](CVaxoTool&, IVaxoTool& t, int16_t* b, recording_sink&) { t.handle_record_wave(b, 320); }},
      {"nested block of its own",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, recording_sink&) {
         std::vector<int16_t> other = noise(160, 9, 9000);
         t.handle_record_wave(other.data(), 320);
       }},
      {"writes into the block",
       [](CVaxoTool&, IVaxoTool&, int16_t* b, recording_sink&) {
         b[150] = static_cast<int16_t>(b[150] ^ 0x100);
         b[3] = 12000;
       }},
      {"changes the AGC's gain", [](CVaxoTool& t, IVaxoTool&, int16_t*, recording_sink&) { t.agc.gain *= 1.5f; }},
      {"changes a DTMF resonator",
       [](CVaxoTool& t, IVaxoTool&, int16_t*, recording_sink&) {
         t.goertzel_state[4][0] = 12345;
         t.goertzel_state[4][1] = -23456;
       }},
  };
  return table;
}

// The callback at which the sink acts: the nth call of a kind.
struct trigger {
  const char* name;
  sink_call::kind what;
  int nth;
};

inline std::vector<trigger> triggers() {
  const int bytes = static_cast<int>(message().size());  // bytes per message, type to checksum
  return {
      {"first carrier", sink_call::carrier, 1},  {"second carrier", sink_call::carrier, 2},
      {"second byte", sink_call::byte, 2},       {"last byte of the first message", sink_call::byte, bytes},
      {"first byte of the second", sink_call::byte, bytes + 1},
      {"first key", sink_call::dtmf, 1},         {"third key", sink_call::dtmf, 3},
  };
}

}  // namespace tessic::testing
