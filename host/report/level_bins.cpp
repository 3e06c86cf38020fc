#include "host/report/level_bins.h"

#include <algorithm>

namespace tessic::report {

level_bins::level_bins(std::size_t capacity, std::size_t width) : capacity_(capacity), width_(std::max<std::size_t>(1, width)) {
  if (capacity_) {
    done_.low.reserve(capacity_);
    done_.high.reserve(capacity_);
    done_.squares.reserve(capacity_);
    done_.count.reserve(capacity_);
  }
}

void level_bins::add(int16_t low, int16_t high, double squares, std::size_t count) {
  if (partial_units_ == 0) {
    // Full: merged before a bin more is begun, so that capacity units of width 1 stay as they are.
    if (capacity_ && done_.blocks() >= capacity_) merge_pairs();
    low_ = low;
    high_ = high;
    squares_ = 0.0;
    count_ = 0;
  } else {
    low_ = std::min(low_, low);
    high_ = std::max(high_, high);
  }
  squares_ += squares;
  count_ += count;
  if (++partial_units_ < width_) return;
  done_.low.push_back(low_);
  done_.high.push_back(high_);
  done_.squares.push_back(squares_);
  done_.count.push_back(count_);
  partial_units_ = 0;
}

void level_bins::add(std::span<const int16_t> samples) {
  while (!samples.empty()) {
    // The rest of the partial bin at once (a bin begun by add() as above).
    const std::size_t n = partial_units_ == 0 ? 1 : std::min(samples.size(), width_ - partial_units_);
    if (partial_units_ == 0) {
      add(samples[0]);
    } else {
      const sample_levels l = levels_of(samples.first(n));
      // Exact in double as the sum sample by sample is: integers below 2^53.
      squares_ += static_cast<double>(l.squares);
      count_ += n;
      partial_units_ += n - 1;
      add(l.low, l.high, 0.0, 0);  // the last unit: closes the bin when it is full
    }
    samples = samples.subspan(n);
  }
}

void level_bins::merge_pairs() {
  const std::size_t m = done_.blocks();
  std::size_t out = 0;
  for (std::size_t i = 0; i + 1 < m; i += 2, ++out) {
    done_.low[out] = std::min(done_.low[i], done_.low[i + 1]);
    done_.high[out] = std::max(done_.high[i], done_.high[i + 1]);
    done_.squares[out] = done_.squares[i] + done_.squares[i + 1];
    done_.count[out] = done_.count[i] + done_.count[i + 1];
  }
  if (m % 2) {
    // The odd last bin and the partial one (fewer units than a bin) make the
    // new partial bin, fewer units than the doubled width.
    const std::size_t last = m - 1;
    if (partial_units_) {
      low_ = std::min(low_, done_.low[last]);
      high_ = std::max(high_, done_.high[last]);
      squares_ += done_.squares[last];
      count_ += done_.count[last];
    } else {
      low_ = done_.low[last];
      high_ = done_.high[last];
      squares_ = done_.squares[last];
      count_ = done_.count[last];
    }
    partial_units_ += width_;
  }
  done_.low.resize(out);
  done_.high.resize(out);
  done_.squares.resize(out);
  done_.count.resize(out);
  width_ *= 2;
  if (!capacity_) shrink();
}

void level_bins::shrink() {
  done_.low.shrink_to_fit();
  done_.high.shrink_to_fit();
  done_.squares.shrink_to_fit();
  done_.count.shrink_to_fit();
}

block_levels level_bins::bins() const {
  block_levels b = done_;
  if (partial_units_) {
    b.low.push_back(low_);
    b.high.push_back(high_);
    b.squares.push_back(squares_);
    b.count.push_back(count_);
  }
  return b;
}

std::size_t level_bins::bytes() const {
  return done_.low.capacity() * sizeof(int16_t) + done_.high.capacity() * sizeof(int16_t) +
         done_.squares.capacity() * sizeof(double) + done_.count.capacity() * sizeof(std::size_t);
}

}  // namespace tessic::report
