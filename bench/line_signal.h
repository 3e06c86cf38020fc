// The mixed line audio that the pipeline benchmarks and the callgrind driver
// share: quiet line, a caller-ID burst, DTMF keys, speech-like noise, digital
// silence, in 160-sample blocks. Deterministic, so every run measures the
// same samples.
#pragma once

#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"

#include "tessic_vtool.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessic::bench {

// Speech-like noise: white noise through a one-pole low-pass (most of the
// power below 1 kHz) under a syllabic envelope of about 4 Hz with pauses.
inline synth::signal speech_like(std::size_t n, double dbm0, uint64_t seed) {
  synth::signal w = synth::white_noise(n, dbm0 + 6.0, seed);
  double lp = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    lp = 0.7 * lp + 0.3 * w[i];
    const double t = static_cast<double>(i) / synth::kSampleRate;
    const double env = std::fmax(0.0, std::sin(2.0 * 3.14159265358979 * 3.7 * t) + 0.3 * std::sin(2.0 * 3.14159265358979 * 0.45 * t));
    w[i] = lp * env * 1.6;
  }
  return w;
}

// About 9.2 s (458 blocks) of a call as one line sees it (whole blocks).
inline std::vector<int16_t> line_signal() {
  using namespace synth;
  signal s = white_noise(4000, -65.0, 11);  // quiet line
  const auto msg = mdmf_message().date_time("12221830").number("0123456789").name("TESSIC BENCH").bytes();
  fsk_params p;
  p.dbm0 = -15.0;
  p.snr_db = 35.0;
  p.lead_ms = 200.0;
  p.trail_ms = 300.0;
  p.seed = 5;
  append(s, fsk_caller_id(msg, {}, p));
  signal keys = dtmf_sequence("0123456789*#");
  add_noise_snr(keys, 40.0, 7);
  append(s, keys);
  append(s, speech_like(5 * 8000, -18.0, 13));
  append(s, silence(8000));
  s.resize((s.size() / TESSIC_BLOCK_SAMPLES) * TESSIC_BLOCK_SAMPLES);
  return to_pcm(s);
}

// A sink that only counts what it is told.
class counting_sink final : public IVaxoToolSink {
 public:
  int32_t agc_disabled() override { return agc_off; }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t) override { ++keys; }
  void on_cid_carrier() override { ++carriers; }
  void on_cid_byte(uint32_t) override { ++bytes; }
  void reserved6() override {}
  uint64_t keys = 0, carriers = 0, bytes = 0;
  int32_t agc_off = 0;  // the answer at plug-in
};

}  // namespace tessic::bench
