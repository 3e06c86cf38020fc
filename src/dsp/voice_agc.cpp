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
  // level()'s arithmetic, in the same order, with the state and parameters in
  // registers and two products taken in single precision: each multiplies
  // two float values and is rounded to float at once, and a product of two
  // floats is exact in double, so the float product is the same value, with
  // a shorter dependency from one sample to the next (the gain chain is
  // serial, so its latency sets the block's time).
  constexpr double N = 3.0517578e-5;
  const double fresh = 1.0 - static_cast<double>(smoothing);
  const double k = step, t = target, eps = epsilon;
  const float s = out_scale;
  double g = gain, pin = in_power, pout = out_power;
  for (std::size_t i = 0; i < n; ++i) {
    const float xf = static_cast<float>(samples[i]);
    const double xs = xf;
    const double xn = static_cast<float>(xs * N);
    const double pin1 = static_cast<float>(pin - fresh * (pin - xn * xn));
    double g1 = static_cast<float>(g * (1.0 + ((k * pin1) * (t - pout)) / (eps + pin1)));
    if (g1 < 0.0001 && g1 > -0.0001) g1 = 1.0;
    float yf;
    if (g1 > 20.0 || g1 < -20.0)
      yf = static_cast<float>((g1 * xs) * 0.625);
    else
      yf = static_cast<float>(g1) * xf;
    yf = s * yf;
    double y = yf;
    if (pin1 < 0.1 && pin1 > 0.000005) y = static_cast<float>(y * ((0.01 - pin1) * 4.0 + 1.2));
    const double yn = static_cast<float>(y * N);
    double pout1 = static_cast<float>(pout - fresh * (pout - (yn * 3.0) * yn));
    if (!std::isfinite(g1) || !std::isfinite(pout1)) {
      g1 = 1.0;
      pout1 = 0.0;
    }
    g = g1;
    pin = pin1;
    pout = pout1;
    samples[i] = to_sample(y);
  }
  gain = static_cast<float>(g);
  in_power = static_cast<float>(pin);
  out_power = static_cast<float>(pout);
}

}  // namespace tessic
