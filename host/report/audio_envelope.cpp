/*
 * Reduces audio to low, high and RMS per drawing column, by either of two routes. make_envelope
 * goes straight from samples to columns; make_block_levels first stores sums per block, and gather
 * then builds columns for any range of blocks without the samples. Both routes measure through
 * levels_of and keep sums of squares until the end, because levels in dB cannot be added up.
 */
#include "host/report/audio_envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessic::report {

sample_levels levels_of(std::span<const int16_t> samples) {
  // Starts from the first sample, so the span must not be empty; starting from 0 would report a
  // low of 0 for audio that stays above it.
  sample_levels l{samples[0], samples[0], 0};
  for (const int16_t v : samples) {
    l.low = std::min(l.low, v);
    l.high = std::max(l.high, v);
    l.squares += static_cast<unsigned long long>(static_cast<long long>(v) * v);
  }
  return l;
}

audio_envelope make_envelope(std::span<const int16_t> samples, std::size_t columns) {
  audio_envelope e;
  e.samples = samples.size();
  if (samples.empty() || columns == 0) return e;
  e.low.resize(columns);
  e.high.resize(columns);
  e.rms_db.resize(columns);
  const std::size_t n = samples.size();
  for (std::size_t c = 0; c < columns; ++c) {
    // 64-bit products: an hour is 28.8 million samples, times a few thousand columns.
    const auto from = std::min(static_cast<std::size_t>(static_cast<unsigned long long>(c) * n / columns), n - 1);
    auto to = static_cast<std::size_t>(static_cast<unsigned long long>(c + 1) * n / columns);
    // With 3 samples in 6 columns, column 0 would be [0, 0) without the max; it becomes [0, 1), so
    // the division below never meets a zero count.
    to = std::min(n, std::max(to, from + 1));
    // Sum of squares exact in 64 bits: at most 2^30 a sample, 2^33 samples.
    const sample_levels l = levels_of(samples.subspan(from, to - from));
    e.low[c] = l.low;
    e.high[c] = l.high;
    const double mean_square = static_cast<double>(l.squares) / static_cast<double>(to - from);
    // A steady 16384 gives a ratio of 0.25, or -6.02 dB. Silence is set apart because the
    // logarithm of 0 is not a level.
    e.rms_db[c] = mean_square > 0.0 ? 10.0 * std::log10(mean_square / (32768.0 * 32768.0))
                                    : -std::numeric_limits<double>::infinity();
  }
  return e;
}

block_levels make_block_levels(std::span<const int16_t> samples) {
  block_levels b;
  for (std::size_t from = 0; from < samples.size(); from += block_levels::kBlock) {
    // 400 samples make blocks of 160, 160 and 80.
    const std::size_t to = std::min(samples.size(), from + block_levels::kBlock);
    const sample_levels l = levels_of(samples.subspan(from, to - from));
    b.low.push_back(l.low);
    b.high.push_back(l.high);
    b.squares.push_back(static_cast<double>(l.squares));  // exact: at most 160 * 2^30
    b.count.push_back(to - from);
  }
  return b;
}

audio_envelope gather(const block_levels& b, std::size_t first, std::size_t last, std::size_t columns) {
  audio_envelope e;
  last = std::min(last, b.blocks());
  if (first >= last || columns == 0) return e;
  const std::size_t n = last - first;
  e.low.resize(columns);
  e.high.resize(columns);
  e.rms_db.resize(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    const std::size_t from = std::min(first + c * n / columns, last - 1);
    const std::size_t to = std::min(last, std::max(first + (c + 1) * n / columns, from + 1));
    int16_t lo = b.low[from], hi = b.high[from];
    double squares = 0.0;
    std::size_t count = 0;
    for (std::size_t k = from; k < to; ++k) {
      lo = std::min(lo, b.low[k]);
      hi = std::max(hi, b.high[k]);
      squares += b.squares[k];
      // Dividing by the samples summed, not by the blocks, gives a short last block only its due
      // weight.
      count += b.count[k];
      e.samples += b.count[k];
    }
    e.low[c] = lo;
    e.high[c] = hi;
    const double mean_square = squares / static_cast<double>(count);
    e.rms_db[c] = mean_square > 0.0 ? 10.0 * std::log10(mean_square / (32768.0 * 32768.0))
                                    : -std::numeric_limits<double>::infinity();
  }
  return e;
}

}  // namespace tessic::report
