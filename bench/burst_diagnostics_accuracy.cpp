// Accuracy of the caller-ID burst diagnostics on synthesised bursts of known
// standard, level, frequency offset, twist and SNR, printed as a Markdown
// table of the largest error over the bursts of each case.
//
// A burst: 500 ms of silence, 300 seizure bits, 180 mark bits, a 39-byte MDMF
// message, 200 ms of silence; random start phase; white noise over the whole
// signal at the SNR against the burst's power (measured in 300-3400 Hz, where
// the noise has 3100/4000 of its power: 1.11 dB above). The hints are what the decoder
// gives: the carrier notice in the block of the first start bit, the last
// byte in the block after its stop bit.
//
// Usage: burst_diagnostics_accuracy [--seeds N]   (bursts per case, default 20)
#include "host/diagnostics/burst_diagnostics.h"
#include "signals/cid_message.h"
#include "signals/fsk_modulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace synth = tessic::synth;
namespace diag = tessic::diagnostics;

struct burst_case {
  std::string name;
  synth::fsk_standard standard = synth::fsk_standard::bell202;
  double dbm0 = -20.0;
  double offset_pct = 0.0;
  double twist_db = 0.0;
  double snr_db = 30.0;
};

struct errors {
  int bursts = 0, found = 0, complete = 0;
  double mark_hz = 0, space_hz = 0, level = 0, twist = 0, snr = 0, seizure_bits = 0, mark_ms = 0;
};

void keep_max(double& m, double v) { m = std::max(m, std::abs(v)); }

void measure(const burst_case& c, uint64_t seed, errors& e) {
  const auto message =
      synth::mdmf_message().date_time("12241345").number("5551234567").name("TESSIC VTOOL").bytes();
  synth::fsk_params p;
  p.standard = c.standard;
  p.dbm0 = c.dbm0;
  p.twist_db = c.twist_db;
  p.freq_offset_pct = c.offset_pct;
  p.lead_ms = 500.0;
  p.trail_ms = 200.0;
  p.snr_db = c.snr_db;
  p.seed = seed;
  p.random_phase = true;
  const synth::cid_framing framing;
  const auto pcm = synth::to_pcm(synth::fsk_caller_id(message, framing, p));
  const double spb = 8000.0 / 1200.0;
  const auto data = static_cast<std::size_t>(4000 + (framing.seizure_bits + framing.mark_bits) * spb);
  const auto end = static_cast<std::size_t>(static_cast<double>(data) + static_cast<double>(message.size()) * 10 * spb);
  const diag::burst_hints hints{data / 160 * 160, (end / 160 + 1) * 160, 0, message.back()};
  ++e.bursts;
  const auto d = diag::measure_fsk_burst(pcm, hints);
  if (!d) return;
  ++e.found;
  if (!d->mark || !d->space || !d->level_dbm0 || !d->twist_db || !d->snr_db) return;
  ++e.complete;
  const auto nominal = synth::fsk_frequencies(c.standard);
  const double shift = 1.0 + c.offset_pct / 100.0;
  keep_max(e.mark_hz, d->mark->hz - nominal.mark_hz * shift);
  keep_max(e.space_hz, d->space->hz - nominal.space_hz * shift);
  keep_max(e.level, *d->level_dbm0 - c.dbm0);
  keep_max(e.twist, *d->twist_db - c.twist_db);
  // The noise is white over 0-4 kHz; the SNR is measured in 300-3400 Hz.
  keep_max(e.snr, *d->snr_db - (c.snr_db + 10.0 * std::log10(4000.0 / 3100.0)));
  keep_max(e.seizure_bits, static_cast<double>(d->seizure_bits) - framing.seizure_bits);
  keep_max(e.mark_ms, d->mark_ms - framing.mark_bits / 1.2);
}

}  // namespace

int main(int argc, char** argv) {
  int seeds = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
      seeds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--seeds N]\n", argv[0]);
      return 2;
    }
  }
  std::vector<burst_case> cases;
  for (const auto st : {synth::fsk_standard::bell202, synth::fsk_standard::v23}) {
    const std::string sn = st == synth::fsk_standard::v23 ? "v23" : "bell202";
    const auto add = [&](std::string name, auto change) {
      burst_case c;
      c.name = sn + " " + name;
      c.standard = st;
      change(c);
      cases.push_back(c);
    };
    add("nominal (-20 dBm0, 30 dB SNR)", [](burst_case&) {});
    for (double l : {-50.0, -40.0, -30.0, -10.0, 0.0, 3.0})
      add("level " + std::to_string(static_cast<int>(l)) + " dBm0", [l](burst_case& c) { c.dbm0 = l; });
    for (double o : {-3.0, -2.0, -1.0, 1.0, 2.0, 3.0})
      add("offset " + std::to_string(static_cast<int>(o)) + " %", [o](burst_case& c) { c.offset_pct = o; });
    for (double t : {-10.0, -6.0, -3.0, 3.0, 6.0, 10.0})
      add("twist " + std::to_string(static_cast<int>(t)) + " dB", [t](burst_case& c) { c.twist_db = t; });
    for (double s : {5.0, 10.0, 15.0, 20.0, 40.0})
      add("SNR " + std::to_string(static_cast<int>(s)) + " dB", [s](burst_case& c) { c.snr_db = s; });
    for (double t : {-10.0, 10.0})
      add("twist " + std::to_string(static_cast<int>(t)) + " dB, SNR 10 dB", [t](burst_case& c) {
        c.twist_db = t;
        c.snr_db = 10.0;
      });
    for (double t : {-10.0, 10.0})
      add("twist " + std::to_string(static_cast<int>(t)) + " dB, SNR 5 dB", [t](burst_case& c) {
        c.twist_db = t;
        c.snr_db = 5.0;
      });
    add("offset +3 %, twist +10 dB, -45 dBm0, SNR 15 dB", [](burst_case& c) {
      c.offset_pct = 3.0;
      c.twist_db = 10.0;
      c.dbm0 = -45.0;
      c.snr_db = 15.0;
    });
    add("offset -3 %, twist -10 dB, -6 dBm0, SNR 20 dB", [](burst_case& c) {
      c.offset_pct = -3.0;
      c.twist_db = -10.0;
      c.dbm0 = -6.0;  // the space at -1 dBm0
      c.snr_db = 20.0;
    });
    for (double t : {-10.0, 10.0})
      add("twist " + std::to_string(static_cast<int>(t)) + " dB, SNR 20 dB", [t](burst_case& c) {
        c.twist_db = t;
        c.snr_db = 20.0;
      });
  }
  std::printf("| Case | Bursts | Measured | Mark Hz | Space Hz | Level dB | Twist dB | SNR dB | Seizure bits | Mark ms |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  uint64_t seed = 1;
  for (const auto& c : cases) {
    errors e;
    for (int s = 0; s < seeds; ++s) measure(c, seed++, e);
    std::printf("| %s | %d | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.1f |\n", c.name.c_str(), e.bursts,
                e.complete, e.mark_hz, e.space_hz, e.level, e.twist, e.snr, e.seizure_bits, e.mark_ms);
  }
  return 0;
}
