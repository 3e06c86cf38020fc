// One input read in chunks as it comes: an audio file by name, headerless
// telephony audio, or standard input ("-"), which is decoded as it arrives
// (headerless audio, WAV with PCM, float, A-law or mu-law samples and AIFF
// with PCM, up to the end of their first sample chunk, once libsndfile has
// read the header and first 16 frames as this reader does; other formats
// from a pipe are read to their end first, as libsndfile needs to seek in
// them). Mono at the input's own rate: channels averaged. A WAV or AIFF
// whose header states no samples but has bytes after it (a writer stopped
// before it finished the header) is read to its end, with a warning.
#pragma once

#include "host/audio/audio_file.h"
#include "host/audio/raw_audio.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessic::audio {

class audio_reader {
 public:
  // Opens name as analyze does: "-" is standard input; a headerless input is
  // read as `forced` when given, else as its extension says
  // (raw_format_for_name); anything else by its header. Only a regular file
  // is opened by name: a FIFO, device or socket is refused before anything
  // blocks on it. A file said to be headerless that starts with a container's
  // header is read as what it is, with a warning. Throws audio_error (the
  // same messages as the whole-file read always gave). standard_input is
  // the descriptor "-" reads (it stays the caller's).
  audio_reader(const std::string& name, const std::optional<raw_format>& forced, int standard_input = 0);
  // A regular file already open, read by its header from its start (fd stays
  // the caller's and must outlive the reader).
  explicit audio_reader(int fd);
  ~audio_reader();
  audio_reader(audio_reader&&) noexcept;
  audio_reader& operator=(audio_reader&&) noexcept;

  // Rate, channels, format known at open. frames: the stated count of a file;
  // for standard input read as it arrives, what its header states (0 when it
  // states none) until the end, then the frames it held.
  const source_info& source() const;

  // Up to out.size() mono frames at the input's rate, 0 only at the end (or
  // for an empty out). On a pipe a call returns what has arrived (at least
  // one frame) rather than wait for all of out. Throws audio_error on a read
  // error, and at the end of a headerless pipe that holds no whole number of
  // frames.
  //
  // 16-bit units (full scale 32768): 16-bit PCM and G.711 exactly as stored,
  // means of channels and wider samples rounded to the nearest (halves away
  // from 0) and clipped. At kLineRate these are the line's samples.
  std::size_t read(std::span<int16_t> out);
  // Full scale 1.0, unrounded and unclipped (the 16-bit units / 32768 as
  // float): what a resampler to kLineRate takes, whose output float_to_pcm
  // turns into the line's samples. At kLineRate read 16-bit units instead:
  // float_to_pcm of these can round a mean or a wide sample otherwise.
  std::size_t read(std::span<float> out);

  bool at_end() const;
  // Whether source().frames is the input's own count (a file's, which its
  // size bounds) rather than a stream header's claim or nothing.
  bool frames_known() const;
  // Known at the end: the data ended before its header said (a file cut
  // short, or a header without its data).
  bool truncated() const;
  int64_t frames_read() const;  // at the input's own rate
  // NaN or infinite float samples taken as 0 (counted per channel).
  std::size_t non_finite_samples() const;
  // What the reader found and worked around, for the user to hear of.
  const std::vector<std::string>& warnings() const;

  struct state;

 private:
  std::unique_ptr<state> s_;
};

// Every chunk of the reader as the line's mono 8 kHz 16-bit samples, handed
// to take as they come: another rate through the streaming resampler (its
// rest after the last chunk). The same samples whatever the chunk size.
void for_each_line_chunk(audio_reader& reader, std::size_t chunk_frames,
                         const std::function<void(std::span<const int16_t>)>& take);
// All of them in one line_audio, with what the reader found.
line_audio read_line_rate(audio_reader& reader, std::size_t chunk_frames = 4096);

}  // namespace tessic::audio
