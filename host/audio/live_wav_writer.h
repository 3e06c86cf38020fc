// The levelled audio of a live line as an 8 kHz 16-bit mono WAV that is a
// valid file at any moment: after each write its header is brought up to
// the samples written, so a copy cut by a crash, a power cut or a full disk
// still opens as the audio up to that point.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <span>
#include <string>

namespace tessic::audio {

class live_wav_writer {
 public:
  // Creates the file; never replaces one (throws audio_error when it exists
  // or cannot be made).
  explicit live_wav_writer(const std::string& path);
  ~live_wav_writer();
  live_wav_writer(const live_wav_writer&) = delete;
  live_wav_writer& operator=(const live_wav_writer&) = delete;

  // Appends samples; throws audio_error on a failed write (the file then
  // still holds, and its header still describes, what was written before).
  void write(std::span<const int16_t> samples);
  // Closes the file; throws audio_error when the last header update fails.
  void close();

  const std::string& path() const { return path_; }
  int64_t frames() const { return frames_; }

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  int fd_ = -1;
  int64_t frames_ = 0;
};

}  // namespace tessic::audio
