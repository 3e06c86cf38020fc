// Sample-rate conversion with libsoxr (high quality, linear phase), fed in
// pieces so that a long recording never sits in memory at its source rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct soxr;

namespace tessic::audio {

class resampler {
 public:
  // Throws audio_error when libsoxr refuses the rates.
  resampler(double in_rate, double out_rate, unsigned channels);
  ~resampler();
  resampler(const resampler&) = delete;
  resampler& operator=(const resampler&) = delete;

  // Converts interleaved frames and appends what is ready to out.
  void process(std::span<const float> in, std::vector<float>& out);
  // Appends the rest that the filter still holds; no process() after it.
  void flush(std::vector<float>& out);

 private:
  void run(const float* in, std::size_t frames, std::vector<float>& out);
  soxr* handle_ = nullptr;
  double ratio_;
  unsigned channels_;
};

// Whole-buffer form, for test signals.
std::vector<float> resample(std::span<const float> in, double in_rate, double out_rate, unsigned channels = 1);

// A float sample (full scale 1.0) as 16-bit PCM: x * 32768, rounded and
// clipped; NaN and infinities as 0.
int16_t float_to_pcm(float x);

}  // namespace tessic::audio
