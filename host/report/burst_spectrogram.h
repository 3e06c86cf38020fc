// Short-time spectrum of a stretch of 8 kHz audio (a caller-ID burst), for
// the report's zoomed panel: 0 to 4 kHz in 31.25 Hz bins, a frame every 5 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessic::report {

struct spectrogram {
  static constexpr std::size_t kFrameLength = 256;  // samples: 32 ms, Hann window
  static constexpr std::size_t kHop = 40;           // samples: 5 ms
  static constexpr std::size_t kBins = kFrameLength / 2 + 1;  // 0 Hz to 4000 Hz

  double start = 0.0;   // seconds: left edge of the first frame's column
  double step = 0.0;    // seconds per frame (kHop / 8000)
  std::size_t frames = 0;
  // Level of each bin in dB against a full-scale sine (a sine at 0 dBFS in
  // the middle of a bin reads 0), frame after frame, bins from 0 Hz up.
  std::vector<float> level;

  float at(std::size_t frame, std::size_t bin) const { return level[frame * kBins + bin]; }
  static double bin_hz(std::size_t bin) { return 8000.0 * static_cast<double>(bin) / kFrameLength; }
};

// The spectrogram of samples [from, to) (seconds); audio outside the
// recording counts as silence. samples may be a stretch of the recording
// starting at its sample offset. A frame reads kFrameLength / 2 samples
// each side of its centre: a stretch from reach_first(from) to
// reach_last(to) gives what the whole recording gives. Safe to call from
// several threads at once.
spectrogram make_spectrogram(std::span<const int16_t> samples, double from, double to, std::size_t offset = 0);
// The samples [reach_first, reach_last) the frames of [from, to) read.
long long spectrogram_reach_first(double from);
long long spectrogram_reach_last(double from, double to);

}  // namespace tessic::report
