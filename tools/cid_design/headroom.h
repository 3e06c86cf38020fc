// Headroom of the caller-ID front end: runs samples through a cid_decoder's
// own stages, in decode_sample's order, and records the true value of each
// filter's final accumulator next to the 16-bit value the filter returned.
//
// The filters add 16-bit products into a 16-bit accumulator that wraps. A
// partial sum may wrap harmlessly; the result is right only when the true
// sum of the products (formed here in 32 bits) lies in -32768..32767.
#pragma once

#include "src/dsp/cid_decoder.h"

#include <cstdint>
#include <span>

namespace tessic::cid_design {

struct accumulator_peaks {
  int32_t input = 0;    // largest |true sum| of filter_input
  int32_t disc = 0;     // of the recursive section
  int32_t lowpass = 0;  // of filter_lowpass
  int32_t product = 0;  // largest |q15_mul(v, y31)| before it is cut to 16 bits
  bool wrapped = false;  // some final accumulator (or the product) left 16 bits

  void merge(const accumulator_peaks& o);
};

class headroom_probe {
 public:
  // The decoder is used as it stands (coefficients and state); call its
  // reset() first for a fresh start.
  explicit headroom_probe(cid_decoder& d) : d_(d) {}

  // One input sample through normalise_level, filter_input, discriminate and
  // filter_lowpass; returns the demodulated y. The back half is not run.
  int16_t step(int16_t x);
  void run(std::span<const int16_t> xs);

  const accumulator_peaks& peaks() const { return peaks_; }

 private:
  cid_decoder& d_;
  accumulator_peaks peaks_;
};

}  // namespace tessic::cid_design
