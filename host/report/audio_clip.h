// Stretches of the recording a page lets a person listen to: Ogg Opus (a
// speech codec; 1 to 2 kB a second at the rates chosen here, a tenth of FLAC
// on a noisy line), carried in the page as data: URLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct sf_private_tag;

namespace tessic::report {

// Bitrates: a caller-ID burst (short, all tones) at 16 kbit/s, so that its
// tones and their faults sound as they came; a whole call (mostly speech) at
// 8 kbit/s, where Opus still carries telephone speech clearly.
inline constexpr int kBurstBitsPerSecond = 16000;
inline constexpr int kCallBitsPerSecond = 8000;

// Seconds [from, to) of 8000 Hz audio, clamped to the samples, as a
// "data:audio/ogg;base64,..." URL at about bits_per_second (6000 to 64000);
// empty when nothing is left after clamping. Throws std::runtime_error when
// libsndfile cannot encode it.
std::string opus_data_url(std::span<const int16_t> samples, double from, double to, int bits_per_second);

// The samples [first, last) of seconds [from, to) in a recording of samples,
// as opus_data_url cuts them.
std::pair<std::size_t, std::size_t> clip_samples(double from, double to, std::size_t samples);

// An Ogg file's bytes as a "data:audio/ogg;base64,..." URL.
std::string ogg_data_url(const std::vector<uint8_t>& ogg);

// A clip encoded as its audio comes: the same bytes as opus_data_url gives
// for the same samples at once, without holding the samples (the encoded
// clip, about bits_per_second / 8 bytes a second, and the encoder's state,
// some tens of kB). Throws std::runtime_error when libsndfile cannot encode.
class opus_stream {
 public:
  explicit opus_stream(int bits_per_second);
  ~opus_stream();
  opus_stream(const opus_stream&) = delete;
  opus_stream& operator=(const opus_stream&) = delete;

  void add(std::span<const int16_t> samples);
  std::size_t samples() const { return samples_; }
  // The encoded bytes held so far.
  std::size_t bytes() const;
  // The clip as a data: URL, or as the Ogg file's bytes; nothing may be
  // added after it.
  std::string finish();
  std::vector<uint8_t> finish_bytes();

  struct memory_file;

 private:
  struct closer {
    void operator()(sf_private_tag* s) const;
  };
  std::unique_ptr<memory_file> file_;
  std::unique_ptr<sf_private_tag, closer> out_;
  std::size_t samples_ = 0;
};

}  // namespace tessic::report
