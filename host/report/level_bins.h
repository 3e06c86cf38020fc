// The levels of a stream (lowest and highest value, sum of squares) in bins
// of a width that doubles, neighbours merged, whenever the bins would pass
// their capacity: an outline of audio of any length in bounded memory, as
// fine as the capacity allows for the length it has reached.
#pragma once

#include "host/report/audio_envelope.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessic::report {

class level_bins {
 public:
  // capacity: completed bins kept before they are merged in pairs (even); 0:
  // never merged here (the owner calls merge_pairs). width: units a bin
  // starts with.
  explicit level_bins(std::size_t capacity, std::size_t width = 1);

  // One unit: a sample, or a block already outlined.
  void add(int16_t sample) {
    add(sample, sample, static_cast<double>(static_cast<long long>(sample) * sample), 1);
  }
  void add(int16_t low, int16_t high, double squares, std::size_t count);
  // Samples, each a unit: the same as adding them one by one.
  void add(std::span<const int16_t> samples);
  // Every two neighbouring bins become one, of twice the width (bins
  // without a capacity of their own give the memory freed back).
  void merge_pairs();
  // Gives back what the storage holds beyond the bins.
  void shrink();

  std::size_t width() const { return width_; }  // units a bin
  std::size_t units() const { return done_.blocks() * width_ + partial_units_; }
  // The bins, the last one partial when units() is not a multiple of width().
  block_levels bins() const;
  std::size_t size() const { return done_.blocks() + (partial_units_ ? 1 : 0); }
  // Memory held (the bins' storage).
  std::size_t bytes() const;

 private:
  std::size_t capacity_;
  std::size_t width_;
  block_levels done_;
  int16_t low_ = 0, high_ = 0;
  double squares_ = 0.0;  // exact: integers below 2^53 (2^23 samples of full scale)
  std::size_t count_ = 0;
  std::size_t partial_units_ = 0;
};

}  // namespace tessic::report
