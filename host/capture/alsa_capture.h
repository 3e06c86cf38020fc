// Capture from an ALSA device (libasound): 16-bit interleaved frames, one
// period at a time, with overruns recovered and counted and a vanished
// device told apart from them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace tessic::capture {

// The device cannot be opened or set up; what() says why.
class capture_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct capture_settings {
  std::string device = "default";
  unsigned rate = 8000;       // asked for; the device may give another
  unsigned channels = 0;      // 0: the device's own count (when it has one)
  unsigned period_us = 20000; // capture period
};

struct capture_format {
  unsigned rate = 0;
  unsigned channels = 0;
  unsigned long period_frames = 0;
  unsigned long buffer_frames = 0;
};

class alsa_capture {
 public:
  // Opens and starts the device. Throws capture_error.
  explicit alsa_capture(const capture_settings& settings);
  ~alsa_capture();
  alsa_capture(const alsa_capture&) = delete;
  alsa_capture& operator=(const alsa_capture&) = delete;

  const capture_format& format() const { return format_; }

  enum class status {
    data,     // frames holds what was read (interleaved)
    idle,     // nothing within the wait, or interrupted by a signal
    overrun,  // frames were lost; the device is running again
    lost,     // the device failed for good (unplugged, ...); error() says how
  };
  // Waits at most timeout_ms for frames, then reads what is there, at most a
  // period; frames is resized to what was read.
  status read(std::vector<int16_t>& frames, int timeout_ms);

  uint64_t overruns() const { return overruns_; }
  const std::string& error() const { return error_; }

 private:
  status recover(long code);

  snd_pcm_t* pcm_ = nullptr;
  capture_format format_;
  uint64_t overruns_ = 0;
  std::string error_;
};

}  // namespace tessic::capture
