// Signals without FSK for the caller-ID quality bench: speech-like sound and
// random sums of in-band tones, to count false carrier notices.
#pragma once

#include "signals/signal.h"

#include <cstddef>
#include <cstdint>

namespace tessic::cid_quality {

// Speech-like sound: talk spurts of syllables and pauses. A voiced syllable
// is a glottal pulse train (pitch 80-260 Hz, drifting) through three formant
// resonators whose frequencies glide across the syllable (F2 sweeps through
// the FSK band); an unvoiced one is noise through a high resonator. Spurt
// levels -35 to -8 dBm0; pauses hold faint noise at -65 dBm0.
synth::signal speech_like(std::size_t n, uint64_t seed);

// Segments of 0.2-2 s, each the sum of two or three steady tones with
// frequencies drawn uniformly from lo_hz..hi_hz and levels from -40 to -5
// dBm0, random phases.
synth::signal tone_sums(std::size_t n, uint64_t seed, double lo_hz = 900.0, double hi_hz = 2500.0);

}  // namespace tessic::cid_quality
