// The outline of a recording for drawing: the lowest and highest sample and
// the RMS level in each of a fixed number of columns, so an hour draws as
// fast and as small as a minute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessic::report {

struct audio_envelope {
  std::size_t samples = 0;   // length of the audio it was taken from
  std::vector<int16_t> low;  // per column; empty when there was no audio
  std::vector<int16_t> high;
  // Per column: the RMS of its samples in dB against full scale (a
  // full-scale square wave reads 0, a full-scale sine -3); -inf for silence.
  std::vector<double> rms_db;
};

// The lowest and highest of some samples (at least one) and the sum of their
// squares, exact in 64 bits (at most 2^30 a sample).
struct sample_levels {
  int16_t low, high;
  unsigned long long squares;
};
sample_levels levels_of(std::span<const int16_t> samples);

// Column c covers samples [c * n / columns, (c + 1) * n / columns), at least
// one sample each; with fewer samples than columns a sample spans several.
audio_envelope make_envelope(std::span<const int16_t> samples, std::size_t columns);

// The same for each 20 ms block (160 samples; the last may be shorter), kept
// for the whole recording (12 bytes a block, 2 MB an hour) so that any
// stretch can be outlined in finer columns later.
struct block_levels {
  static constexpr std::size_t kBlock = 160;
  std::vector<int16_t> low, high;
  std::vector<double> squares;        // sum of the block's squared samples
  std::vector<std::size_t> count;     // its samples
  std::size_t blocks() const { return low.size(); }
};
block_levels make_block_levels(std::span<const int16_t> samples);

// Blocks [first, last) in columns: column c covers blocks [first + c * n /
// columns, first + (c + 1) * n / columns), at least one block each; empty
// when no block is in range.
audio_envelope gather(const block_levels& b, std::size_t first, std::size_t last, std::size_t columns);

}  // namespace tessic::report
