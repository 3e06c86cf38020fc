// The audio a report page draws: the outline of the recording as recorded and
// after the AGC (and the levels of each block, for outlining a call in
// detail), and the recorded samples themselves for the burst panels and the
// clips (whose times are known only once the analysis is done).
#pragma once

#include "host/report/audio_envelope.h"
#include "host/report/burst_spectrogram.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessic::report {

class call_audio {
 public:
  explicit call_audio(std::size_t columns) : columns_(columns) {}

  // The 8 kHz samples before the tool sees them; kept (2 bytes a sample).
  void recorded(std::vector<int16_t> samples);
  // The same samples as the tool left them.
  void levelled(std::span<const int16_t> samples);

  bool has_audio() const { return recorded_env_.samples > 0; }
  const audio_envelope& recorded_envelope() const { return recorded_env_; }
  const audio_envelope& levelled_envelope() const { return levelled_env_; }
  // The levels of each 20 ms block, for outlining a stretch in detail.
  const block_levels& recorded_blocks() const { return recorded_blocks_; }
  const block_levels& levelled_blocks() const { return levelled_blocks_; }
  // Of the recorded audio, seconds [from, to).
  spectrogram recorded_spectrogram(double from, double to) const { return make_spectrogram(samples_, from, to); }
  // Of the recorded audio, seconds [from, to) to listen to (audio_clip.h);
  // empty without audio there.
  std::string recorded_clip(double from, double to, int bits_per_second) const;

 private:
  std::size_t columns_;
  std::vector<int16_t> samples_;
  audio_envelope recorded_env_;
  audio_envelope levelled_env_;
  block_levels recorded_blocks_;
  block_levels levelled_blocks_;
};

}  // namespace tessic::report
