/*
 * Reduces audio to a lowest and a highest sample per column by scanning the slice of samples each
 * column covers.
 */
#include "host/report/audio_envelope.h"

#include <algorithm>

namespace tessic::report {

audio_envelope make_envelope(std::span<const int16_t> samples, std::size_t columns) {
  audio_envelope e;
  e.samples = samples.size();
  // With no columns the length is still reported, while low and high stay empty.
  if (samples.empty() || columns == 0) return e;
  e.low.resize(columns);
  e.high.resize(columns);
  const std::size_t n = samples.size();
  for (std::size_t c = 0; c < columns; ++c) {
    // 64-bit products: an hour is 28.8 million samples, times a few thousand columns.
    const auto from = static_cast<std::size_t>(static_cast<unsigned long long>(c) * n / columns);
    auto to = static_cast<std::size_t>(static_cast<unsigned long long>(c + 1) * n / columns);
    // For 3 samples in 5 columns, column 0 gets 3 / 5 = 0 as its end; raising it to 1 keeps the
    // range non-empty, as dereferencing the results requires.
    to = std::min(n, std::max(to, from + 1));
    const auto [lo, hi] = std::minmax_element(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, n - 1)),
                                              samples.begin() + static_cast<std::ptrdiff_t>(to));
    e.low[c] = *lo;
    e.high[c] = *hi;
  }
  return e;
}

}  // namespace tessic::report
