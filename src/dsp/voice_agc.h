// Voice AGC: a single-precision gain control applied sample by sample to the
// recorded line audio.
//
// Every step of process_sample is computed in double precision from fields
// widened exactly, and rounded to single precision exactly where the result is
// stored in a float below; later steps use the rounded value. This makes the
// output bit-exact on every build that evaluates double arithmetic in IEEE
// double (x86-64, or 32-bit x86 with SSE2 and no x87) and does not contract
// products into fused multiply-adds (-ffp-contract=off).
#pragma once

#include "src/dsp/kernels/kernel_table.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tessic {

class voice_agc {
 public:
  // The normalisation constant: the double nearest 3.0517578e-5, just below
  // 1/32768. Every product with it is rounded to float, which gives the same
  // value as x / 32768 for every value met here.
  static constexpr double kNorm = 3.0517578e-5;

  // State: gain applied to the next input sample.
  float gain;
  // State: smoothed mean square of the input normalised to full scale.
  float in_power;
  // State: smoothed mean square of the normalised output, times 3.
  float out_power;
  // Parameters, written only by construction and reset().
  float smoothing;  // weight of the old value in both averages
  float step;       // gain adaptation step
  float target;     // value towards which out_power is driven (0x3E99999A)
  float epsilon;    // added to in_power in the gain update's denominator (0x3BA3D70A)
  float out_scale;  // fixed factor on every output sample

  voice_agc() noexcept { reset(); }

  void reset() noexcept;

  // Levels one sample and moves the state on by one sample.
  int16_t process_sample(int16_t x) noexcept {
    double g = gain;
    double pin = in_power;
    double pout = out_power;
    const int16_t y = level(x, g, pin, pout, 1.0 - static_cast<double>(smoothing), step, target, epsilon, out_scale);
    gain = static_cast<float>(g);
    in_power = static_cast<float>(pin);
    out_power = static_cast<float>(pout);
    return y;
  }

  // process_sample over n samples in place, the same bits, through the
  // kernel set's block loop (kernels/agc_block.h): the input-power chain and
  // the terms that depend only on it run ahead of the serial gain chain, with
  // the state held as doubles in registers (every state value is a float
  // already, so carrying it changes no bit). Parameters other than the ones
  // reset() writes take process_sample itself (checked per block).
  void process_block(int16_t* samples, std::size_t n, const kernel_table& kernels = active_kernels()) noexcept;
  // True where the block path's shortcuts hold for the present parameters
  // and state (the conditions are in voice_agc.cpp); fresh is then
  // 1 - smoothing.
  bool block_path_applies(double& fresh) const noexcept;
  // True where the kernel set's agc_level_lines may level this AGC beside
  // others: block_path_applies, and |out_scale| <= 1.
  bool lanes_apply(double& fresh) const noexcept {
    return block_path_applies(fresh) && out_scale >= -1.0f && out_scale <= 1.0f;
  }
  // The five parameters, bit for bit.
  bool same_parameters(const voice_agc& other) const noexcept;

  // The plain step below is public for the kernel sets' block loops, which
  // hand it the samples their shortcuts cannot take. Both helpers are always
  // inlined and call builtins rather than std::isfinite and std::isnan: a
  // set's file is compiled with its own instruction-set flags, and an
  // out-of-line copy of an inline function from there could stand in for
  // every caller's (tests/build/check_isa_objects.cmake).

  // One sample: g, pin and pout are the state (float values held in
  // doubles), moved on in place; fresh is the weight of the newest sample.
  __attribute__((always_inline)) static int16_t level(int16_t x, double& g_state, double& pin_state,
                                                      double& pout_state, double fresh, double k, double t, double eps,
                                                      double s) noexcept {
    constexpr double N = kNorm;

    const double g = g_state;
    const double pin = pin_state;
    const double pout = pout_state;

    const double xs = static_cast<float>(x);
    const double xn = static_cast<float>(xs * N);
    const double pin1 = static_cast<float>(pin - fresh * (pin - xn * xn));

    double g1 = static_cast<float>(g * (1.0 + ((k * pin1) * (t - pout)) / (eps + pin1)));
    // A gain that has collapsed towards zero restarts at unity.
    if (g1 < 0.0001 && g1 > -0.0001) g1 = 1.0;

    // Beyond +-20 only 0.625 of the gain is applied; the stored gain is not cut.
    double y;
    if (g1 > 20.0 || g1 < -20.0)
      y = static_cast<float>((g1 * xs) * 0.625);
    else
      y = static_cast<float>(g1 * xs);
    y = static_cast<float>(s * y);
    // Low-level lift: about 1.24 near the lower bound falling to 0.84 at 0.1.
    if (pin1 < 0.1 && pin1 > 0.000005) y = static_cast<float>(y * ((0.01 - pin1) * 4.0 + 1.2));

    const double yn = static_cast<float>(y * N);
    double pout1 = static_cast<float>(pout - fresh * (pout - (yn * 3.0) * yn));

    // The gain has no bound: far above target it can swing from sign to sign
    // with growing magnitude until a value overflows (a quiet line that has
    // pumped the gain up, then a loud burst). An infinite or NaN state would
    // stay so until the next reset and mute the line, so the loop restarts at
    // unity instead. Finite states are never touched here.
    if (!__builtin_isfinite(g1) || !__builtin_isfinite(pout1)) {
      g1 = 1.0;
      pout1 = 0.0;
    }

    g_state = g1;
    pin_state = pin1;
    pout_state = pout1;

    return to_sample(y);
  }

  // The limit acts on the returned sample only: out_power saw the unlimited y.
  __attribute__((always_inline)) static int16_t to_sample(double y) noexcept {
    if (y > 32767.0)
      y = 32767.0;
    else if (y < -32768.0)
      y = -32768.0;
    else if (__builtin_isnan(y))
      y = 0.0;  // an infinite gain times a zero sample
    return static_cast<int16_t>(static_cast<int32_t>(y));  // truncation toward zero
  }
};

}  // namespace tessic
