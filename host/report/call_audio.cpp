/*
 * Keeps the recorded samples for later spectrograms, but of the levelled audio only an envelope,
 * with the same column setting.
 */
#include "host/report/call_audio.h"

#include <utility>

namespace tessic::report {

void call_audio::recorded(std::vector<int16_t> samples) {
  // The move comes first, so the envelope must be made from samples_, not from the emptied
  // parameter.
  samples_ = std::move(samples);
  recorded_env_ = make_envelope(samples_, columns_);
}

void call_audio::levelled(std::span<const int16_t> samples) { levelled_env_ = make_envelope(samples, columns_); }

}  // namespace tessic::report
