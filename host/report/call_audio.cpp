#include "host/report/call_audio.h"

namespace tessic::report {

void call_audio::recorded(std::span<const int16_t> samples) {
  samples_.assign(samples.begin(), samples.end());
  recorded_env_ = make_envelope(samples, columns_);
}

void call_audio::levelled(std::span<const int16_t> samples) { levelled_env_ = make_envelope(samples, columns_); }

}  // namespace tessic::report
