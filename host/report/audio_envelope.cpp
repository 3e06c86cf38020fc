#include "host/report/audio_envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessic::report {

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
    to = std::min(n, std::max(to, from + 1));
    int16_t lo = samples[from], hi = samples[from];
    // Sum of squares exact in 64 bits: at most 2^30 a sample, 2^33 samples.
    unsigned long long squares = 0;
    for (std::size_t i = from; i < to; ++i) {
      const int16_t v = samples[i];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      squares += static_cast<unsigned long long>(static_cast<long long>(v) * v);
    }
    e.low[c] = lo;
    e.high[c] = hi;
    const double mean_square = static_cast<double>(squares) / static_cast<double>(to - from);
    e.rms_db[c] = mean_square > 0.0 ? 10.0 * std::log10(mean_square / (32768.0 * 32768.0))
                                    : -std::numeric_limits<double>::infinity();
  }
  return e;
}

block_levels make_block_levels(std::span<const int16_t> samples) {
  block_levels b;
  for (std::size_t from = 0; from < samples.size(); from += block_levels::kBlock) {
    const std::size_t to = std::min(samples.size(), from + block_levels::kBlock);
    int16_t lo = samples[from], hi = samples[from];
    unsigned long long squares = 0;
    for (std::size_t i = from; i < to; ++i) {
      lo = std::min(lo, samples[i]);
      hi = std::max(hi, samples[i]);
      squares += static_cast<unsigned long long>(static_cast<long long>(samples[i]) * samples[i]);
    }
    b.low.push_back(lo);
    b.high.push_back(hi);
    b.squares.push_back(static_cast<double>(squares));  // exact: at most 160 * 2^30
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
