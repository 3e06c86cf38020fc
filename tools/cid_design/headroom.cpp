/*
 * Runs samples through the demodulator's filter stages while recomputing each stage's sum in 32
 * bits, so that overflow hidden by 16-bit wrapping shows. Each step feeds one stage's real output
 * to the next and folds the magnitudes into running peaks, which can be merged across probes.
 */
#include "tools/cid_design/headroom.h"

#include "src/dsp/q15.h"

#include <algorithm>
#include <cstdlib>

namespace tessic::cid_design {
namespace {

// True sum of the 16-bit products, as the filter forms them before wrapping.
template <std::size_t N>
int32_t true_sum(const int16_t (&coefs)[N], const int16_t (&state)[N]) {
  int32_t sum = 0;
  // Each product is cut to 16 bits before adding; only the accumulation is widened.
  for (std::size_t k = 0; k < N; ++k) sum += cut16(q15_mul(coefs[k], state[k]));
  return sum;
}

bool fits16(int32_t v) { return v >= -32768 && v <= 32767; }

}  // namespace

void accumulator_peaks::merge(const accumulator_peaks& o) {
  input = std::max(input, o.input);
  disc = std::max(disc, o.disc);
  lowpass = std::max(lowpass, o.lowpass);
  product = std::max(product, o.product);
  wrapped = wrapped || o.wrapped;
}

int16_t headroom_probe::step(int16_t x) {
  const int16_t xn = d_.normalise_level(x);

  const int16_t y31 = d_.filter_input(xn);
  const int32_t in_sum = true_sum(d_.input_coefs, d_.input_delay);

  // The section's state after its input shift: x0 = y31, x1, x2, y1, y2.
  const int16_t state[5] = {y31, d_.disc_delay[0], d_.disc_delay[1], d_.disc_delay[3], d_.disc_delay[4]};
  int32_t v_sum = 0;
  for (std::size_t k = 0; k < 5; ++k) v_sum += cut16(q15_mul(state[k], d_.disc_coefs[k]));
  // Called after the sum above, which needs the delay values from before this sample.
  const int16_t y5 = d_.discriminate(y31);
  const int32_t prod = q15_mul(cut16(v_sum), y31);

  const int16_t y = d_.filter_lowpass(y5);
  const int32_t lp_sum = true_sum(d_.lowpass_coefs, d_.lowpass_delay);

  peaks_.input = std::max(peaks_.input, std::abs(in_sum));
  peaks_.disc = std::max(peaks_.disc, std::abs(v_sum));
  peaks_.lowpass = std::max(peaks_.lowpass, std::abs(lp_sum));
  peaks_.product = std::max(peaks_.product, std::abs(prod));
  // Tests signed values because peaks are ambiguous: -32768 fits and 32768 does not, yet both have
  // magnitude 32768.
  peaks_.wrapped = peaks_.wrapped || !fits16(in_sum) || !fits16(v_sum) || !fits16(lp_sum) || !fits16(prod);
  return y;
}

// Filter state and peaks carry over between calls.
void headroom_probe::run(std::span<const int16_t> xs) {
  for (const int16_t x : xs) step(x);
}

}  // namespace tessic::cid_design
