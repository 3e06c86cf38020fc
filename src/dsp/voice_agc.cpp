#include "src/dsp/voice_agc.h"

#include <cmath>
#include <cstring>

namespace tessic {

void voice_agc::reset() noexcept {
  gain = 1.0f;
  in_power = 0.0f;
  out_power = 0.0f;
  smoothing = 0.96875f;
  step = 0.03125f;
  target = 0.3f;     // 0.300000011920928955078125
  epsilon = 0.005f;  // 0.004999999888241291046142578125
  out_scale = 0.5f;
}

bool voice_agc::block_path_applies(double& fresh_out) const noexcept {
  // The shortcuts below hold for the parameters reset() writes; other values
  // (only a test sets them) take the plain step for the whole block:
  // - fresh = 1 - a in (0, 1] keeps out_power >= 0 (each update is a mix of
  //   two values >= 0 whose roundings are monotone), so one compare finds
  //   +inf or NaN;
  // - out_scale a power of two in [2^-20, 2^90] in magnitude: then for a gain
  //   in [1e-4, 20] s * float(g * x) is exact and in the normal range
  //   (2^-14 <= |g * x| < 2^20 for x != 0), so it equals float(g * (s * x)),
  //   s * x being exact: one product per sample. Every y is then 0 or at
  //   least 2^-35 in magnitude (the lift > 0.5) and never NaN. So y * N
  //   rounded to float is y * 2^-15 exactly, as for x: N lies 4.1e-9
  //   (relative) below 2^-15, less than half the float spacing below any
  //   float (2^-25 relative), and y * 2^-15 is no subnormal. Hence
  //   (yn * 3) * yn = (y * y) * 3 * 2^-30 exactly (y * y has at most 48
  //   significant bits, times 3 at most 50), and the limit needs no NaN case.
  // - fresh a power of two 2^-j, 1 <= j <= 20: then fresh * v is exact and
  //   pout * (1 - fresh) is exact (24 + j significant bits), which the
  //   output-power step of the block loop relies on; with |out_scale| >= 2^-20 as well,
  //   fresh * z for any x != 0 is a normal float (above 2^-120);
  // - step k >= 0 and epsilon > 0, finite, 0 <= target <= 0.25 / k and
  //   in_power >= 0 (each update mixes it with a square, so it stays so):
  //   the bound on the gain step's size.
  const double fresh = 1.0 - static_cast<double>(smoothing);
  int e = 0;   // |out_scale| = 0.5 * 2^e
  int ef = 0;  // fresh = 0.5 * 2^ef
  if (fresh > 0.0 && std::frexp(fresh, &ef) == 0.5 && ef <= 0 && ef >= -19 && out_power >= 0.0f && in_power >= 0.0f &&
      std::fabs(std::frexp(out_scale, &e)) == 0.5f && e >= -19 && e <= 91 && step >= 0.0f && std::isfinite(step) &&
      epsilon > 0.0f && std::isfinite(epsilon) && target >= 0.0f && target * static_cast<double>(step) <= 0.25) {
    fresh_out = fresh;
    return true;
  }
  return false;
}

bool voice_agc::same_parameters(const voice_agc& other) const noexcept {
  return std::memcmp(&smoothing, &other.smoothing, 5 * sizeof(float)) == 0;
}

void voice_agc::process_block(int16_t* samples, std::size_t n, const kernel_table& kernels) noexcept {
  double fresh = 0.0;
  if (block_path_applies(fresh)) return kernels.agc_level_block(*this, samples, n, fresh);
  for (std::size_t i = 0; i < n; ++i) samples[i] = process_sample(samples[i]);
}

}  // namespace tessic
