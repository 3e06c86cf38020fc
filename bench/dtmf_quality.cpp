// The DTMF detector's envelope: detection rate of single key presses against
// frequency deviation, twist, tone duration, level and noise, printed as a
// Markdown table.
//
// One trial is one key press off hook, on a freshly initialised detector:
// 40 ms of silence plus a random 0-159 samples (so the tone starts anywhere
// within a block), the two tones with independent random start phases, then
// 60 ms of silence. With noise, white noise runs over the whole trial at the
// given ratio to the tones' power. A trial counts as detected when the
// detector reports exactly one key and it is the key sent; a report of any
// other key counts as wrong, a second report of the right key as repeated.
//
// A second table counts the keys reported in white noise alone.
//
// Usage: dtmf_quality [--trials N] [--noise-minutes M] [--seed S]
//   N trials per key and condition (default 100), M minutes of noise per level
//   (default 60).
#include "src/dsp/dtmf_decoder.h"

#include "host/synth/dtmf_generator.h"
#include "host/synth/signal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace synth = tessic::synth;
using tessic::dtmf_decoder;

struct condition {
  std::string name;
  double dbm0 = -10.0;    // column tone level
  double twist_db = 0.0;  // column minus row level
  double freq_dev = 0.0;  // relative deviation of both tones
  double tone_ms = 100.0;
  double snr_db = 0.0;  // 0: no noise
};

struct tally {
  int trials = 0;
  int detected = 0;
  int wrong = 0;
  int repeated = 0;
};

constexpr std::size_t kBlock = dtmf_decoder::kBlockLength;

std::size_t ms_to_samples(double ms) { return static_cast<std::size_t>(std::lround(ms * 8.0)); }

// One key press as described above.
std::vector<int16_t> trial_signal(char key, const condition& c, synth::noise_source& rng, uint64_t noise_seed) {
  const auto f = synth::dtmf_frequencies(key);
  const std::size_t lead = 2 * kBlock + static_cast<std::size_t>(rng.uniform() * kBlock);
  const std::size_t n = ms_to_samples(c.tone_ms);
  const double two_pi = 2.0 * std::numbers::pi;
  synth::signal s = synth::silence(lead);
  synth::signal tones = synth::tone(f->row_hz * (1.0 + c.freq_dev), c.dbm0 - c.twist_db, n, two_pi * rng.uniform());
  synth::mix(tones, synth::tone(f->col_hz * (1.0 + c.freq_dev), c.dbm0, n, two_pi * rng.uniform()));
  synth::append(s, tones);
  synth::append(s, synth::silence(3 * kBlock));
  if (c.snr_db > 0.0) synth::add_noise_snr(s, c.snr_db, noise_seed, lead, lead + n);
  // Whole blocks only, the tail padded with silence.
  s.resize((s.size() + kBlock - 1) / kBlock * kBlock, 0.0);
  return synth::to_pcm(s);
}

tally run(const condition& c, int trials_per_key, uint64_t seed) {
  static const char kKeys[] = "0123456789ABCD*#";
  synth::noise_source rng(seed);
  tally t;
  dtmf_decoder d;
  for (int trial = 0; trial < trials_per_key; ++trial) {
    for (const char* k = kKeys; *k; ++k) {
      const std::vector<int16_t> pcm = trial_signal(*k, c, rng, seed * 1000003u + static_cast<uint64_t>(t.trials));
      d.init();
      int right = 0;
      int other = 0;
      for (std::size_t at = 0; at < pcm.size(); at += kBlock) {
        int16_t digit = -1;
        if (d.detect_block(&pcm[at], &digit, true)) (digit == synth::dtmf_key_code(*k) ? right : other) += 1;
      }
      ++t.trials;
      if (right == 1 && other == 0) ++t.detected;
      if (other > 0) ++t.wrong;
      if (right > 1) ++t.repeated;
    }
  }
  return t;
}

// Keys reported in `seconds` of white noise at a level, off hook.
int false_reports(double dbm0, int seconds, uint64_t seed) {
  dtmf_decoder d;
  d.init();
  int reports = 0;
  for (int sec = 0; sec < seconds; ++sec) {
    const std::vector<int16_t> pcm = synth::to_pcm(synth::white_noise(8000, dbm0, seed + static_cast<uint64_t>(sec)));
    for (std::size_t at = 0; at < pcm.size(); at += kBlock) reports += d.detect_block(&pcm[at], nullptr, true);
  }
  return reports;
}

std::string percent(int n, int of) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", 100.0 * n / of);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 100;
  int noise_minutes = 60;
  uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc) {
      trials = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--noise-minutes") == 0 && i + 1 < argc) {
      noise_minutes = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--trials N] [--noise-minutes M] [--seed S]\n", argv[0]);
      return 2;
    }
  }
  if (trials < 1) trials = 1;
  if (noise_minutes < 0) noise_minutes = 0;
  // The detector with its default row threshold, whatever the user's profile
  // says: this path can be neither read nor written. (Windows keeps the
  // profile in the Windows directory, which cannot be moved: there the
  // setting in that file applies, 2500 when it has none.)
#ifndef _WIN32
  ::setenv("TESSIC_VAXO_INI", "/dev/null/tessic_vaxo.ini", 1);
#endif

  auto with = [](std::string name, auto change) {
    condition c;
    c.name = std::move(name);
    change(c);
    return c;
  };
  auto num = [](double v, const char* unit) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+g %s", v, unit);
    return std::string(buf);
  };
  // The points asked for, plus a few more around each edge.
  std::vector<condition> conditions;
  conditions.push_back(with("nominal: -10 dBm0 per tone, no twist, 100 ms, no noise", [](condition&) {}));
  for (double dev : {1.5, -1.5, 2.0, -2.0, 2.5, -2.5, 3.0, -3.0, 3.5, -3.5})
    conditions.push_back(with("frequency deviation " + num(dev, "%"), [dev](condition& c) { c.freq_dev = dev / 100.0; }));
  // Twist: column level minus row level; the stronger tone stays at -10 dBm0.
  for (double tw : {4.0, -8.0, 9.0, -9.0, 10.0, -10.0})
    conditions.push_back(with("twist " + num(tw, "dB") + (tw > 0 ? " (column stronger)" : " (row stronger)"),
                              [tw](condition& c) {
                                c.twist_db = tw;
                                c.dbm0 = tw > 0 ? -10.0 : -10.0 + tw;
                              }));
  for (double ms : {40.0, 30.0, 25.0, 20.0})
    conditions.push_back(with("tone " + std::to_string(static_cast<int>(ms)) + " ms", [ms](condition& c) { c.tone_ms = ms; }));
  for (double level : {-5.0, -10.0, -15.0, -20.0, -25.0, -30.0, -31.0, -32.0, -33.0, -34.0, -35.0})
    conditions.push_back(with("level " + std::to_string(static_cast<int>(level)) + " dBm0 per tone",
                              [level](condition& c) { c.dbm0 = level; }));
  for (double snr : {30.0, 20.0, 15.0, 10.0, 5.0})
    conditions.push_back(with("SNR " + std::to_string(static_cast<int>(snr)) + " dB (white noise, 0-4 kHz)",
                              [snr](condition& c) { c.snr_db = snr; }));

  std::printf("| Condition | Detected | Wrong key | Repeated | Trials |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    const tally t = run(conditions[i], trials, seed + i);
    std::printf("| %s | %s | %s | %s | %d |\n", conditions[i].name.c_str(), percent(t.detected, t.trials).c_str(),
                percent(t.wrong, t.trials).c_str(), percent(t.repeated, t.trials).c_str(), t.trials);
  }
  if (noise_minutes > 0) {
    std::printf("\n| White noise alone, off hook | Keys reported | Duration |\n");
    std::printf("|---|---:|---:|\n");
    for (double level : {-10.0, -20.0, -30.0, -40.0, -50.0}) {
      const int n = false_reports(level, noise_minutes * 60, seed * 7919u + static_cast<uint64_t>(-level));
      std::printf("| %+g dBm0 | %d | %d min |\n", level, n, noise_minutes);
    }
  }
  return 0;
}
