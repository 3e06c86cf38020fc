#include "host/report/call_audio.h"

#include "host/report/audio_clip.h"

#include <utility>

namespace tessic::report {

void call_audio::recorded(std::vector<int16_t> samples) {
  samples_ = std::move(samples);
  recorded_env_ = make_envelope(samples_, columns_);
  recorded_blocks_ = make_block_levels(samples_);
}

std::string call_audio::recorded_clip(double from, double to, int bits_per_second) const {
  return opus_data_url(samples_, from, to, bits_per_second);
}

void call_audio::levelled(std::span<const int16_t> samples) {
  levelled_env_ = make_envelope(samples, columns_);
  levelled_blocks_ = make_block_levels(samples);
}

}  // namespace tessic::report
