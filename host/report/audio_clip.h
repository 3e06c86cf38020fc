// Stretches of the recording a page lets a person listen to: Ogg Opus (a
// speech codec; 1 to 2 kB a second at the rates chosen here, a tenth of FLAC
// on a noisy line), carried in the page as data: URLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tessic::report {

// Bitrates: a caller-ID burst (short, all tones) at 16 kbit/s, so that its
// tones and their faults sound as they came; a whole call (mostly speech) at
// 8 kbit/s, where Opus still carries telephone speech clearly.
inline constexpr int kBurstBitsPerSecond = 16000;
inline constexpr int kCallBitsPerSecond = 8000;

// Seconds [from, to) of 8000 Hz audio, clamped to the samples, as a
// "data:audio/ogg;base64,..." URL at about bits_per_second (6000 to 64000);
// empty when nothing is left after clamping. Throws std::runtime_error when
// libsndfile cannot encode it.
std::string opus_data_url(std::span<const int16_t> samples, double from, double to, int bits_per_second);

}  // namespace tessic::report
