// DTMF masking against the DTMF quality corpus (the conditions of
// bench/dtmf_quality.cpp): does the masked span cover every key the tool
// reports, and does the masked audio still hold a key? Printed as a Markdown
// table.
//
// One trial is one key press as in dtmf_quality, run through a fresh tool
// (plug-in, hook-off, then the audio in blocks, levelled in place), with
// 100 ms more silence at the end. Each reported key's span (see
// host/diagnostics/dtmf_mask.h) is silenced in the levelled audio; a trial
// is covered when the spans hold every sample of the tone sent. The masked
// audio then goes through another fresh tool: every key it reports counts.
//
// Usage: dtmf_mask_quality [--trials N] [--seed S]   (N per key and condition, default 20)
// Exit status 1 when a reported key's tone is not covered or a key is left.
#include "host/diagnostics/dtmf_mask.h"
#include "host/diagnostics/dtmf_tone.h"
#include "signals/dtmf_generator.h"
#include "signals/signal.h"
#include "tessic_vtool.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace synth = tessic::synth;
namespace diag = tessic::diagnostics;


struct condition {
  std::string name;
  double dbm0 = -10.0;
  double twist_db = 0.0;
  double freq_dev = 0.0;
  double tone_ms = 100.0;
  double snr_db = 0.0;
};

struct key_sink final : IVaxoToolSink {
  std::size_t block = 0;
  std::vector<std::pair<std::size_t, int>> keys;  // report block, key code
  int32_t agc_disabled() override { return 0; }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t code) override { keys.emplace_back(block, static_cast<int>(code)); }
  void on_cid_carrier() override {}
  void on_cid_byte(uint32_t) override {}
  void reserved6() override {}
};

// Runs the audio through a fresh tool off hook; levels it in place.
std::vector<std::pair<std::size_t, int>> analyse(std::vector<int16_t>& pcm) {
  key_sink sink;
  IVaxoTool* tool = create_tessic_vtool(&sink, 0);
  tool->handle_line_event(TESSIC_EVENT_PLUG_IN);
  tool->handle_line_event(TESSIC_EVENT_HOOK_OFF);
  for (std::size_t at = 0; at + TESSIC_BLOCK_SAMPLES <= pcm.size(); at += TESSIC_BLOCK_SAMPLES) {
    sink.block = at / TESSIC_BLOCK_SAMPLES;
    tool->handle_record_wave(&pcm[at], TESSIC_BLOCK_SAMPLES * sizeof(int16_t));
  }
  tool->release();
  return sink.keys;
}

struct tally {
  int trials = 0;
  int reported = 0;   // trials with a key reported
  int covered = 0;    // of those, tone wholly inside the spans
  int remaining = 0;  // keys reported on the masked audio
  double masked_ms = 0.0;
};

void trial(char key, const condition& c, synth::noise_source& rng, uint64_t noise_seed, tally& t) {
  const auto f = synth::dtmf_frequencies(key);
  const std::size_t lead = 2 * TESSIC_BLOCK_SAMPLES + static_cast<std::size_t>(rng.uniform() * TESSIC_BLOCK_SAMPLES);
  const auto n = static_cast<std::size_t>(std::lround(c.tone_ms * 8.0));
  const double two_pi = 2.0 * std::numbers::pi;
  synth::signal s = synth::silence(lead);
  synth::signal tones = synth::tone(f->row_hz * (1.0 + c.freq_dev), c.dbm0 - c.twist_db, n, two_pi * rng.uniform());
  synth::mix(tones, synth::tone(f->col_hz * (1.0 + c.freq_dev), c.dbm0, n, two_pi * rng.uniform()));
  synth::append(s, tones);
  synth::append(s, synth::silence(3 * TESSIC_BLOCK_SAMPLES + 800));
  if (c.snr_db > 0.0) synth::add_noise_snr(s, c.snr_db, noise_seed, lead, lead + n);
  s.resize((s.size() + TESSIC_BLOCK_SAMPLES - 1) / TESSIC_BLOCK_SAMPLES * TESSIC_BLOCK_SAMPLES, 0.0);
  const std::vector<int16_t> raw = synth::to_pcm(s);
  std::vector<int16_t> levelled = raw;
  const auto keys = analyse(levelled);
  ++t.trials;
  if (keys.empty()) return;
  ++t.reported;
  std::vector<diag::sample_span> spans;
  for (const auto& [block, code] : keys) {
    const char k = synth::dtmf_key_char(code);
    spans.push_back(diag::dtmf_mask_span(levelled, block, diag::measure_dtmf_tone(raw, k, block * TESSIC_BLOCK_SAMPLES)));
  }
  spans = diag::merge_spans(std::move(spans), levelled.size());
  bool covered = false;
  for (const auto& sp : spans) {
    covered = covered || (sp.start <= lead && sp.end >= lead + n);
    t.masked_ms += static_cast<double>(sp.end - sp.start) / 8.0;
  }
  t.covered += covered;
  diag::silence_spans(levelled, spans);
  t.remaining += static_cast<int>(analyse(levelled).size());
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 20;
  uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc) {
      trials = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--trials N] [--seed S]\n", argv[0]);
      return 2;
    }
  }
#ifndef _WIN32
  ::setenv("TESSIC_VAXO_INI", "/dev/null/tessic_vaxo.ini", 1);  // the default row threshold
#endif
  std::vector<condition> conditions;
  auto add = [&](std::string name, auto change) {
    condition c;
    c.name = std::move(name);
    change(c);
    conditions.push_back(c);
  };
  add("nominal: -10 dBm0 per tone, no twist, 100 ms", [](condition&) {});
  const auto num = [](double v, const char* unit) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+g %s", v, unit);
    return std::string(buf);
  };
  for (double dev : {1.5, -1.5, 2.0, -2.0, 2.5, -2.5})
    add("frequency deviation " + num(dev, "%"), [dev](condition& c) { c.freq_dev = dev / 100; });
  for (double tw : {4.0, -8.0, 9.0, -9.0})
    add("twist " + num(tw, "dB"), [tw](condition& c) {
      c.twist_db = tw;
      c.dbm0 = tw > 0 ? -10.0 : -10.0 + tw;
    });
  for (double ms : {40.0, 30.0, 25.0, 500.0, 2000.0})
    add("tone " + std::to_string(static_cast<int>(ms)) + " ms", [ms](condition& c) { c.tone_ms = ms; });
  for (double level : {-5.0, -20.0, -30.0, -31.0}) add("level " + std::to_string(static_cast<int>(level)) + " dBm0", [level](condition& c) { c.dbm0 = level; });
  for (double snr : {20.0, 10.0, 5.0}) add("SNR " + std::to_string(static_cast<int>(snr)) + " dB", [snr](condition& c) { c.snr_db = snr; });

  static const char kKeys[] = "0123456789ABCD*#";
  bool failed = false;
  std::printf("| Condition | Trials | Key reported | Tone covered | Keys left after masking | Masked per key |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    synth::noise_source rng(seed + i);
    tally t;
    for (int r = 0; r < trials; ++r)
      for (const char* k = kKeys; *k; ++k) trial(*k, conditions[i], rng, seed * 1000003u + static_cast<uint64_t>(t.trials), t);
    std::printf("| %s | %d | %d | %d of %d | %d | %.0f ms |\n", conditions[i].name.c_str(), t.trials, t.reported, t.covered,
                t.reported, t.remaining, t.reported ? t.masked_ms / t.reported : 0.0);
    failed = failed || t.covered != t.reported || t.remaining != 0;
  }
  return failed ? 1 : 0;
}
