// Something that follows a line's audio as it is analysed (the report pages
// of analyze, say) and keeps what it needs of it: the analysis hands over
// the samples in order, once, and never holds them for the observer. Memory
// is the observer's to bound.
#pragma once

#include "host/line/line_analysis.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessic::line {

class audio_observer {
 public:
  virtual ~audio_observer() = default;
  // The 8 kHz samples as the tool got them (before the AGC), in order and
  // without gaps, from stream sample first.
  virtual void recorded(std::span<const int16_t> samples, std::size_t first) = 0;
  // The same samples as stored (levelled, masked), in order from first; they
  // may come some blocks after recorded() handed over the same stretch.
  virtual void stored(std::span<const int16_t> samples, std::size_t first) = 0;
  // What the line reported, as it came: after recorded() has handed over the
  // audio it concerns.
  virtual void reported(const line_output& output) = 0;
  // The end: samples in all at 8 kHz.
  virtual void finished(std::size_t samples) = 0;
};

}  // namespace tessic::line
