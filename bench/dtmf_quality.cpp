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
// A second table counts the keys reported in white noise alone. Then: key
// sequences with short pauses at every alignment to the 20 ms blocks, on and
// off hook; a key that starts at the very first sample; and keys reported on
// speech-like sound (talk-off), on and off hook.
//
// Usage: dtmf_quality [--trials N] [--noise-minutes M] [--seed S]
//   N trials per key and condition (default 100), M minutes of noise per level
//   (default 60).
#include "src/dsp/dtmf_decoder.h"

#include "bench/cid_quality_signals.h"
#include "signals/dtmf_generator.h"
#include "signals/signal.h"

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


std::size_t ms_to_samples(double ms) { return static_cast<std::size_t>(std::lround(ms * 8.0)); }

// One key press as described above.
std::vector<int16_t> trial_signal(char key, const condition& c, synth::noise_source& rng, uint64_t noise_seed) {
  const auto f = synth::dtmf_frequencies(key);
  const std::size_t lead = 2 * TESSIC_BLOCK_SAMPLES + static_cast<std::size_t>(rng.uniform() * TESSIC_BLOCK_SAMPLES);
  const std::size_t n = ms_to_samples(c.tone_ms);
  const double two_pi = 2.0 * std::numbers::pi;
  synth::signal s = synth::silence(lead);
  synth::signal tones = synth::tone(f->row_hz * (1.0 + c.freq_dev), c.dbm0 - c.twist_db, n, two_pi * rng.uniform());
  synth::mix(tones, synth::tone(f->col_hz * (1.0 + c.freq_dev), c.dbm0, n, two_pi * rng.uniform()));
  synth::append(s, tones);
  synth::append(s, synth::silence(3 * TESSIC_BLOCK_SAMPLES));
  if (c.snr_db > 0.0) synth::add_noise_snr(s, c.snr_db, noise_seed, lead, lead + n);
  // Whole blocks only, the tail padded with silence.
  s.resize((s.size() + TESSIC_BLOCK_SAMPLES - 1) / TESSIC_BLOCK_SAMPLES * TESSIC_BLOCK_SAMPLES, 0.0);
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
      for (std::size_t at = 0; at < pcm.size(); at += TESSIC_BLOCK_SAMPLES) {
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
    for (std::size_t at = 0; at < pcm.size(); at += TESSIC_BLOCK_SAMPLES) reports += d.detect_block(&pcm[at], nullptr, true);
  }
  return reports;
}

// Key sequences: 100 ms of silence plus `align` samples, then ten keys of
// 60 ms tone and pause_ms of silence each, -10 dBm0 per tone. Returns the
// keys reported in order that match the keys sent (a lost key, a wrong or
// an extra report all cost).
int sequence_keys(double pause_ms, std::size_t align, bool off_hook, uint64_t seed, int* sent) {
  static const char kKeys[] = "0123456789ABCD*#";
  synth::noise_source rng(seed);
  const double two_pi = 2.0 * std::numbers::pi;
  std::string keys;
  for (int k = 0; k < 10; ++k) keys.push_back(kKeys[static_cast<int>(rng.uniform() * 16)]);
  synth::signal s = synth::silence(5 * TESSIC_BLOCK_SAMPLES + align);
  for (char key : keys) {
    const auto f = synth::dtmf_frequencies(key);
    synth::signal t = synth::tone(f->row_hz, -10.0, ms_to_samples(60.0), two_pi * rng.uniform());
    synth::mix(t, synth::tone(f->col_hz, -10.0, t.size(), two_pi * rng.uniform()));
    synth::append(s, t);
    synth::append(s, synth::silence(ms_to_samples(pause_ms)));
  }
  synth::append(s, synth::silence(3 * TESSIC_BLOCK_SAMPLES));
  s.resize((s.size() + TESSIC_BLOCK_SAMPLES - 1) / TESSIC_BLOCK_SAMPLES * TESSIC_BLOCK_SAMPLES, 0.0);
  const auto pcm = synth::to_pcm(s);
  dtmf_decoder d;
  d.init();
  std::string got;
  for (std::size_t at = 0; at < pcm.size(); at += TESSIC_BLOCK_SAMPLES) {
    int16_t digit = -1;
    if (d.detect_block(&pcm[at], &digit, off_hook)) got.push_back(synth::dtmf_key_char(digit));
  }
  // Longest common subsequence: keys reported in the right order.
  std::vector<std::vector<int>> l(keys.size() + 1, std::vector<int>(got.size() + 1, 0));
  for (std::size_t i = 1; i <= keys.size(); ++i)
    for (std::size_t j = 1; j <= got.size(); ++j)
      l[i][j] = keys[i - 1] == got[j - 1] ? l[i - 1][j - 1] + 1 : std::max(l[i - 1][j], l[i][j - 1]);
  *sent = static_cast<int>(keys.size());
  return l[keys.size()][got.size()] - static_cast<int>(got.size() - static_cast<std::size_t>(l[keys.size()][got.size()]));
}

// A key that starts at the very first sample after init: 100 ms, -10 dBm0.
int first_sample_keys(bool off_hook, int trials, uint64_t seed) {
  static const char kKeys[] = "0123456789ABCD*#";
  synth::noise_source rng(seed);
  const double two_pi = 2.0 * std::numbers::pi;
  int detected = 0;
  for (int t = 0; t < trials; ++t) {
    for (const char* k = kKeys; *k; ++k) {
      const auto f = synth::dtmf_frequencies(*k);
      synth::signal s = synth::tone(f->row_hz, -10.0, ms_to_samples(100.0), two_pi * rng.uniform());
      synth::mix(s, synth::tone(f->col_hz, -10.0, s.size(), two_pi * rng.uniform()));
      synth::append(s, synth::silence(3 * TESSIC_BLOCK_SAMPLES));
      s.resize((s.size() + TESSIC_BLOCK_SAMPLES - 1) / TESSIC_BLOCK_SAMPLES * TESSIC_BLOCK_SAMPLES, 0.0);
      const auto pcm = synth::to_pcm(s);
      dtmf_decoder d;
      d.init();
      int right = 0;
      for (std::size_t at = 0; at < pcm.size(); at += TESSIC_BLOCK_SAMPLES) {
        int16_t digit = -1;
        if (d.detect_block(&pcm[at], &digit, off_hook) && digit == synth::dtmf_key_code(*k)) ++right;
      }
      detected += right > 0;
    }
  }
  return detected;
}

// Keys reported on `minutes` of speech-like sound.
int talk_off(int minutes, bool off_hook, uint64_t seed) {
  int reports = 0;
  for (int m = 0; m < minutes; ++m) {
    dtmf_decoder d;
    d.init();
    const auto pcm = synth::to_pcm(tessic::cid_quality::speech_like(480000, seed + static_cast<uint64_t>(m)));
    for (std::size_t at = 0; at + TESSIC_BLOCK_SAMPLES <= pcm.size(); at += TESSIC_BLOCK_SAMPLES) reports += d.detect_block(&pcm[at], nullptr, off_hook);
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

  // Sequences with short pauses, at every alignment of the first key to the
  // blocks (4-sample steps; each later key falls at its own alignment).
  std::printf("\n| Key sequences, pause | On hook: keys | worst alignment | Off hook: keys | worst alignment | Keys sent |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (double pause : {40.0, 45.0, 50.0, 55.0, 60.0, 70.0, 80.0, 100.0}) {
    int got[2] = {0, 0};
    int worst[2] = {10, 10};
    int sent_total = 0;
    for (std::size_t align = 0; align < TESSIC_BLOCK_SAMPLES; align += 4) {
      for (int hook = 0; hook < 2; ++hook) {
        int sent = 0;
        const int n = sequence_keys(pause, align, hook == 1, seed * 31u + align, &sent);
        got[hook] += n;
        worst[hook] = std::min(worst[hook], n);
        if (hook == 0) sent_total += sent;
      }
    }
    std::printf("| %.0f ms | %s | %d of 10 | %s | %d of 10 | %d |\n", pause, percent(got[0], sent_total).c_str(), worst[0],
                percent(got[1], sent_total).c_str(), worst[1], sent_total);
  }

  const int first_trials = std::max(1, trials / 10);
  std::printf("\n| Key from the very first sample after init (100 ms, -10 dBm0) | Detected | Trials |\n|---|---:|---:|\n");
  for (int hook = 0; hook < 2; ++hook)
    std::printf("| %s | %s | %d |\n", hook ? "off hook" : "on hook",
                percent(first_sample_keys(hook == 1, first_trials, seed + 17u), 16 * first_trials).c_str(), 16 * first_trials);

  if (noise_minutes > 0) {
    std::printf("\n| Speech-like sound (talk-off) | Keys reported | Duration |\n|---|---:|---:|\n");
    for (int hook = 0; hook < 2; ++hook)
      std::printf("| %s | %d | %d min |\n", hook ? "off hook" : "on hook", talk_off(noise_minutes, hook == 1, seed * 104729u),
                  noise_minutes);
  }
  return 0;
}
