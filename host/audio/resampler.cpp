/*
 * Changes the sample rate of interleaved float audio through one libsoxr stream, and turns float
 * samples into 16-bit PCM. The filter state lives in the handle between calls, so the pieces of
 * one recording must go in order to the same object, ending with one flush; resample shows the
 * whole sequence. Both process and flush go through run, where a null input pointer means the end
 * of the input.
 */
#include "host/audio/resampler.h"

#include "host/audio/audio_file.h"

#include <soxr.h>

#include <cmath>
#include <string>

namespace tessic::audio {

resampler::resampler(double in_rate, double out_rate, unsigned channels)
    : ratio_(out_rate / in_rate), channels_(channels) {
  soxr_error_t error = nullptr;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  handle_ = soxr_create(in_rate, out_rate, channels, &error, nullptr, &quality, nullptr);
  if (error || !handle_) {
    // The destructor does not run when the constructor throws, so a handle that was made has to be
    // freed here.
    if (handle_) soxr_delete(handle_);
    throw audio_error(std::string("cannot resample: ") + (error ? error : "libsoxr failed"));
  }
}

resampler::~resampler() { soxr_delete(handle_); }

// Appends to out in rounds. From 44100 to 8000 Hz, 800 frames make about 145.1, so each round has
// room for 146 + 64 = 210 frames; a flush has 64 per round and repeats.
void resampler::run(const float* in, std::size_t frames, std::vector<float>& out) {
  // Room for the frames this input makes plus what the filter may release.
  const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 64;
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t base = out.size();
    out.resize(base + room * channels_);
    std::size_t idone = 0;
    std::size_t odone = 0;
    const float* from = in ? in + consumed * channels_ : nullptr;
    const soxr_error_t error =
        soxr_process(handle_, from, in ? frames - consumed : 0, &idone, out.data() + base, room, &odone);
    // Cut back to what was really written, before the error check, so that out never keeps
    // unfilled samples.
    out.resize(base + odone * channels_);
    if (error) throw audio_error(std::string("resampling failed: ") + error);
    consumed += idone;
    // Input: until all of it is taken. Flush: until the filter gives nothing more.
    if (in ? consumed >= frames : odone == 0) break;
  }
}

void resampler::process(std::span<const float> in, std::vector<float>& out) {
  // An empty span may have a null pointer, which run would take for a flush, so it must not get
  // there. The input should hold whole frames: 5 samples of 2 channels convert as 2 frames.
  if (in.size() >= channels_) run(in.data(), in.size() / channels_, out);
}

void resampler::flush(std::vector<float>& out) { run(nullptr, 0, out); }

std::vector<float> resample(std::span<const float> in, double in_rate, double out_rate, unsigned channels) {
  resampler r(in_rate, out_rate, channels);
  std::vector<float> out;
  r.process(in, out);
  r.flush(out);
  return out;
}

int16_t float_to_pcm(float x) {
  if (!std::isfinite(x)) return 0;  // no level at all: silence, never full scale
  // Clipping comes before the cast, which is undefined out of range. 0.5 gives 16384, -1.0 gives
  // -32768, and 1.0 gives 32768, clipped to 32767.
  const double v = std::round(static_cast<double>(x) * 32768.0);
  if (v < -32768.0) return -32768;
  if (v > 32767.0) return 32767;
  return static_cast<int16_t>(v);
}

}  // namespace tessic::audio
