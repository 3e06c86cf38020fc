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

}  // namespace tessic::report
