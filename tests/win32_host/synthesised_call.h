// The synthesised call that the Windows test hosts run through the DLL, and
// the helpers that feed it to a tool.
#pragma once

#include "tessic_vtool.h"

#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessic::testing {

namespace synth = tessic::synth;

// One step of a call: a line event, or audio fed in record blocks of 160.
struct step {
  uint32_t event;  // 0: audio
  std::vector<int16_t> pcm;
};

inline std::vector<int16_t> pcm_of(const synth::signal& s) { return synth::to_pcm(s); }

// Plug-in, ringing with an MDMF caller-ID burst, hook off, all sixteen keys,
// some speech-like noise, hook on. The whole audio is a multiple of 160.
inline std::vector<step> synthesised_call(std::vector<uint8_t>& message) {
  message = synth::mdmf_message().date_time("12221830").number("0123456789").name("TESSIC TEST").bytes();
  synth::fsk_params fsk;
  fsk.dbm0 = -15;
  fsk.lead_ms = 100;
  fsk.trail_ms = 200;
  synth::signal keys = synth::silence(800);
  synth::append(keys, synth::dtmf_sequence("0123456789ABCD*#", {.dbm0 = -12, .tone_ms = 70, .pause_ms = 70}));
  synth::append(keys, synth::white_noise(1600, -25, 7));
  std::vector<step> call = {
      {TESSIC_EVENT_PLUG_IN, {}},
      {TESSIC_EVENT_RINGING, {}},
      {0, pcm_of(synth::silence(1600))},
      {0, pcm_of(synth::fsk_caller_id(message, {}, fsk))},
      {TESSIC_EVENT_HOOK_OFF, {}},
      {0, pcm_of(keys)},
      {TESSIC_EVENT_HOOK_ON, {}},
  };
  for (step& s : call) s.pcm.resize((s.pcm.size() + 159) / 160 * 160, 0);
  return call;
}

// Runs the call through a tool; returns the audio as the tool left it.
inline std::vector<int16_t> run(IVaxoTool* tool, const std::vector<step>& call) {
  std::vector<int16_t> out;
  for (const step& s : call) {
    if (s.event != 0) tool->handle_line_event(s.event);
    for (std::size_t i = 0; i < s.pcm.size(); i += 160) {
      int16_t block[160];
      std::copy_n(s.pcm.begin() + static_cast<std::ptrdiff_t>(i), 160, block);
      tool->handle_record_wave(block, sizeof block);
      out.insert(out.end(), block, block + 160);
    }
  }
  return out;
}

inline std::vector<int16_t> recorded(const std::vector<step>& call) {
  std::vector<int16_t> all;
  for (const step& s : call) all.insert(all.end(), s.pcm.begin(), s.pcm.end());
  return all;
}

}  // namespace tessic::testing
