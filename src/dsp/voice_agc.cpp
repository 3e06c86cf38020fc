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

}  // namespace tessic
