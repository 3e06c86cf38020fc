// An independent ear for DTMF masking: Debian's multimon-ng (through sox,
// which brings the audio to its 22050 Hz; it hears twist up to about 5 dB),
// and the recordings it listens to:
// key sequences over the range a masked copy must hold no key in (tones of
// 40 ms and more, pauses of 20 ms and more at every alignment to the record
// blocks, -50 to -3 dBm0 per tone, twist -8 to +8 dB, noise to 15 dB SNR, on
// and off hook, several sample rates).
#pragma once

#include "tests/cli/cli_test_support.h"

#include "host/audio/audio_file.h"
#include "signals/dtmf_generator.h"
#include "signals/signal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tessic::testing {

// The keys multimon-ng hears in an audio file, in order.
inline std::string multimon_keys(const fs::path& audio) {
  const std::string cmd = "sox " + quoted(audio.string()) +
                          " -t raw -r 22050 -e signed -b 16 -c 1 - 2>/dev/null | multimon-ng -q -a DTMF -t raw - 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run: " << cmd;
    return out;
  }
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    const std::string l(line);
    if (l.rfind("DTMF: ", 0) == 0 && l.size() > 6) out.push_back(l[6]);
  }
  const int st = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
      << "sox and multimon-ng are needed (scripts/packages.d/cli.txt): " << cmd;
  return out;
}

struct ear_case {
  std::string name;
  std::vector<int16_t> pcm;  // 8000 Hz
  std::string keys;          // sent
  bool off_hook = false;     // the events: hook-off before the keys
  int rate = 8000;           // the file's rate (converted by sox)
  double twist_db = 0.0;     // column minus row
};

// Twelve keys of 40 to 100 ms with pauses of 20 to 60 ms, each pause a few
// samples longer than a whole number of 10 ms so that the keys fall at many
// alignments to the 20 ms blocks.
inline ear_case ear_sequence(std::string name, double dbm0, double twist_db, double snr_db, bool off_hook, int rate,
                             uint64_t seed) {
  static const char* kKeys = "159D*0#26B84";
  static const double kTone[] = {40, 45, 60, 40, 100, 40, 50, 40, 70, 40, 45, 40};
  static const double kPause[] = {20, 25, 20, 40, 20, 60, 30, 20, 20, 45, 20, 20};
  ear_case c{std::move(name), {}, kKeys, off_hook, rate, twist_db};
  synth::signal s = synth::silence(2400 + static_cast<std::size_t>(seed % 160));
  for (std::size_t i = 0; i < 12; ++i) {
    synth::dtmf_params p;
    p.dbm0 = dbm0;
    p.twist_db = twist_db;
    p.tone_ms = kTone[i];
    p.pause_ms = kPause[i] + static_cast<double>((i * 37 + seed * 11) % 80) / 8.0;  // + 0-10 ms
    synth::append(s, synth::dtmf_key(kKeys[i], p));
  }
  synth::append(s, synth::silence(2400));
  if (snr_db < 100) synth::add_noise_snr(s, snr_db, seed, 0, s.size());
  c.pcm = synth::to_pcm(s);
  return c;
}

inline std::vector<ear_case> ear_cases() {
  std::vector<ear_case> out;
  uint64_t seed = 1;
  const auto add = [&](double dbm0, double twist, double snr, bool off_hook, int rate) {
    char name[96];
    std::snprintf(name, sizeof name, "%+.0f dBm0, twist %+.0f dB, %s, %s hook, %d Hz", dbm0, twist,
                  snr < 100 ? "15 dB SNR" : "no noise", off_hook ? "off" : "on", rate);
    out.push_back(ear_sequence(name, dbm0, twist, snr, off_hook, rate, seed++));
  };
  // dbm0 is the column tone's level, the row's is dbm0 - twist: both within -50 to -3.
  for (const double dbm0 : {-50.0, -42.0, -36.0, -32.0, -20.0, -3.0})
    for (const double twist : {-8.0, -4.0, 0.0, 4.0, 8.0}) {
      const double row = dbm0 - twist;
      if (row < -50.0 || row > -3.0) continue;
      for (const bool off_hook : {false, true}) {
        add(dbm0, twist, 1000.0, off_hook, 8000);
        add(dbm0, twist, 15.0, off_hook, 8000);
      }
    }
  for (const int rate : {11025, 16000, 44100, 48000}) {
    add(-36.0, 0.0, 15.0, true, rate);
    add(-10.0, 8.0, 1000.0, false, rate);
  }
  return out;
}

// Writes the case as a WAV at its rate, and its events, into dir: the paths.
inline std::pair<fs::path, fs::path> write_ear_case(const ear_case& c, const fs::path& dir, const std::string& stem) {
  const fs::path wav = dir / (stem + ".wav");
  const fs::path ev = dir / (stem + ".events");
  if (c.rate == 8000) {
    audio::write_line_wav(wav.string(), c.pcm);
  } else {
    const fs::path at8k = dir / (stem + "-8k.wav");
    audio::write_line_wav(at8k.string(), c.pcm);
    const std::string cmd = "sox " + quoted(at8k.string()) + " -r " + std::to_string(c.rate) + " " + quoted(wav.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::remove(at8k);
  }
  std::ofstream(ev) << (c.off_hook ? "0.1 hook-off\n" : "");
  return {wav, ev};
}

}  // namespace tessic::testing
