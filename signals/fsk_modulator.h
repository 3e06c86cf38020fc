// Phase-continuous binary FSK at 1200 bit/s for caller-ID test signals:
// Bell 202 (mark 1200 Hz, space 2200 Hz) and ITU V.23 (mark 1300 Hz, space
// 2100 Hz), with the impairments a receiver must tolerate.
#pragma once

#include "signals/cid_message.h"
#include "signals/signal.h"

#include <cstdint>
#include <limits>
#include <span>

namespace tessic::synth {

enum class fsk_standard { bell202, v23 };

struct fsk_tones {
  double mark_hz;
  double space_hz;
};

// Nominal tones of a standard.
fsk_tones fsk_frequencies(fsk_standard s);

inline constexpr double kFskBitRate = 1200.0;

struct fsk_params {
  fsk_standard standard = fsk_standard::bell202;
  double dbm0 = -20.0;              // mean of the mark and space levels
  double twist_db = 0.0;            // mark level minus space level: mark at dbm0 + twist/2, space at dbm0 - twist/2
  double freq_offset_pct = 0.0;     // both tones off by this percentage (+2 = 2 % high)
  double bit_rate_error_pct = 0.0;  // bit rate off by this percentage
  double start_phase = 0.0;         // radians, unless random_phase
  bool random_phase = false;        // start phase drawn uniformly from [0, 2 pi) with seed
  double sample_phase = 0.0;        // the samples fall this fraction (0..1) of a sample after the bit grid's start
  // The whole step from a sample to the next at the tone of the bit holding
  // the sample's instant, as generators that choose the tone per sample make
  // it: in phase, every bit then lasts a whole number of samples (6 or 7 at
  // 1200 bit/s). false: the step is split at the exact bit boundary.
  bool switch_at_samples = false;
  double lead_ms = 0.0;             // silence before the burst
  double trail_ms = 0.0;            // silence after it
  // White noise over 0-4 kHz across the whole signal, at this ratio of the
  // burst's power (silence excluded) to the noise power; infinity: none.
  double snr_db = std::numeric_limits<double>::infinity();
  uint64_t seed = 1;                // start phase and noise
};

// The bits (1 = mark) as a phase-continuous FSK burst: the phase advance of a
// sample that straddles a bit boundary is split between the two tones at the
// exact boundary time (unless p.switch_at_samples); the amplitude is that of
// the bit holding the sample's instant. Silence and noise as in p.
signal fsk_modulate(std::span<const uint8_t> bits, const fsk_params& p = {});

// A whole caller-ID burst: cid_bits(message, framing) modulated with p.
signal fsk_caller_id(std::span<const uint8_t> message, const cid_framing& framing = {}, const fsk_params& p = {});

}  // namespace tessic::synth
