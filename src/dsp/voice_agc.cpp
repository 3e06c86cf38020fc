#include "src/dsp/voice_agc.h"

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

void voice_agc::process_block(int16_t* samples, std::size_t n) noexcept {
  const double fresh = 1.0 - static_cast<double>(smoothing);
  const double k = step, t = target, eps = epsilon, s = out_scale;
  double g = gain, pin = in_power, pout = out_power;
  for (std::size_t i = 0; i < n; ++i) samples[i] = level(samples[i], g, pin, pout, fresh, k, t, eps, s);
  gain = static_cast<float>(g);
  in_power = static_cast<float>(pin);
  out_power = static_cast<float>(pout);
}

}  // namespace tessic
