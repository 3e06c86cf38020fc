// Capture from an ALSA device (libasound): 16-bit interleaved frames, one
// period at a time, with overruns recovered and counted and a vanished
// device told apart from them.
#pragma once

#include <chrono>
#include <csignal>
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
  // Set (by a signal handler) to ask for a stop: the wait for a suspended
  // device to resume ends early. Null: never asked.
  const volatile std::sig_atomic_t* stop = nullptr;
};

// A device that reports frames ready and then gives none, for this long in a
// row, is taken for lost (it would otherwise be polled in a busy loop).
inline constexpr std::chrono::seconds kStallLimit{2};
// A suspended device that still refuses to resume after this long is lost.
inline constexpr std::chrono::seconds kResumeLimit{5};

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
  // period; frames is resized to what was read. A ready device that gives no
  // frames is backed off from (a few ms, growing) and lost after kStallLimit.
  status read(std::vector<int16_t>& frames, int timeout_ms);

  uint64_t overruns() const { return overruns_; }
  const std::string& error() const { return error_; }

 private:
  status recover(long code);
  status stalled();

  snd_pcm_t* pcm_ = nullptr;
  const volatile std::sig_atomic_t* stop_ = nullptr;
  // Empty reads of a ready device in a row, and when the first of them was.
  unsigned empty_reads_ = 0;
  std::chrono::steady_clock::time_point stall_start_{};
  capture_format format_;
  uint64_t overruns_ = 0;
  std::string error_;
};

}  // namespace tessic::capture
