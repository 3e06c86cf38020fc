#include "host/capture/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <ctime>

namespace tessic::capture {
namespace {

// libasound prints its own diagnostics to standard error; the host says
// what went wrong in its own words instead.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// Channel counts above this mean a plugin that converts to any count, not a
// device with channels of its own.
constexpr unsigned kMostDeviceChannels = 64;

std::string alsa_text(int code) { return snd_strerror(code); }

// Sleeps, or less when a signal arrives (the stop signals have no
// SA_RESTART, so a stop is seen at once).
void pause_ms(long ms) {
  const timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

void check(int code, const char* what) {
  if (code < 0) throw capture_error(std::string(what) + ": " + alsa_text(code));
}

}  // namespace

alsa_capture::alsa_capture(const capture_settings& s) : stop_(s.stop) {
  snd_lib_error_set_handler(quiet_alsa);
  const int opened = snd_pcm_open(&pcm_, s.device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (opened < 0) {
    pcm_ = nullptr;
    throw capture_error("cannot open capture device '" + s.device + "': " + alsa_text(opened));
  }
  try {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    check(snd_pcm_hw_params_any(pcm_, hw), "no capture configuration");
    check(snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "interleaved access refused");
    check(snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE), "16-bit samples refused");
    unsigned channels = s.channels;
    if (channels == 0) {
      unsigned lo = 0;
      unsigned hi = 0;
      check(snd_pcm_hw_params_get_channels_min(hw, &lo), "channel count");
      check(snd_pcm_hw_params_get_channels_max(hw, &hi), "channel count");
      if (hi > kMostDeviceChannels)
        throw capture_error("the device takes any number of channels: say how many with --channels N");
      channels = hi;
    }
    if (const int rc = snd_pcm_hw_params_set_channels(pcm_, hw, channels); rc < 0)
      throw capture_error(std::to_string(channels) + " channel(s) refused: " + alsa_text(rc));
    unsigned rate = s.rate;
    check(snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr), "sample rate refused");
    unsigned period_us = s.period_us;
    check(snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_us, nullptr), "capture period refused");
    // Half a second of room (at least 8 periods) rides out a busy moment.
    unsigned buffer_us = std::max(500000u, 8 * period_us);
    check(snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_us, nullptr), "buffer size refused");
    check(snd_pcm_hw_params(pcm_, hw), "cannot set up the capture");
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
    check(snd_pcm_hw_params_get_period_size(hw, &period, nullptr), "period size");
    check(snd_pcm_hw_params_get_buffer_size(hw, &buffer), "buffer size");
    check(snd_pcm_hw_params_get_rate(hw, &rate, nullptr), "sample rate");
    format_ = {rate, channels, period, buffer};
    check(snd_pcm_prepare(pcm_), "cannot prepare the capture");
    check(snd_pcm_start(pcm_), "cannot start the capture");
  } catch (...) {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    throw;
  }
}

alsa_capture::~alsa_capture() {
  if (pcm_) snd_pcm_close(pcm_);
}

alsa_capture::status alsa_capture::recover(long code) {
  if (code == -EINTR || code == -EAGAIN) return status::idle;
  if (code == -EPIPE) {
    // Overrun: the frames the buffer could not hold are gone; run again.
    ++overruns_;
    int rc = snd_pcm_prepare(pcm_);
    if (rc == 0) rc = snd_pcm_start(pcm_);
    if (rc == 0) return status::overrun;
    if (rc != -ENODEV && snd_pcm_state(pcm_) != SND_PCM_STATE_DISCONNECTED) {
      error_ = "overrun, and the capture could not run again: " + alsa_text(rc);
      return status::lost;
    }
  } else if (code == -ESTRPIPE) {
    // Suspended (the machine slept): resume, or start afresh; frames were
    // lost. The device may refuse (-EAGAIN) for a while; it is asked again
    // every 100 ms, until kResumeLimit or a stop.
    ++overruns_;
    const auto give_up = std::chrono::steady_clock::now() + kResumeLimit;
    int rc;
    while ((rc = snd_pcm_resume(pcm_)) == -EAGAIN) {
      if (stop_ && *stop_) return status::idle;
      if (std::chrono::steady_clock::now() >= give_up) break;
      pause_ms(100);
    }
    if (rc == 0) return status::overrun;
    // Not resumable (or not yet): a fresh start is the other way back.
    int again = snd_pcm_prepare(pcm_);
    if (again == 0) again = snd_pcm_start(pcm_);
    if (again == 0) return status::overrun;
    if (again != -ENODEV && snd_pcm_state(pcm_) != SND_PCM_STATE_DISCONNECTED) {
      error_ = "the capture device did not resume after a suspend" +
               (rc == -EAGAIN ? " (refused for " + std::to_string(kResumeLimit.count()) + " s)" : std::string()) +
               ": " + alsa_text(again);
      return status::lost;
    }
    code = -ENODEV;
  }
  error_ = code == -ENODEV || snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED
               ? "the capture device is gone (" + alsa_text(static_cast<int>(code)) + ")"
               : "capture failed: " + alsa_text(static_cast<int>(code));
  return status::lost;
}

// A wait that said frames were ready and a read that found none: backed off
// from (1, 2, 4 ... at most 50 ms), so that a device stuck that way is not
// polled in a busy loop, and lost once it has been so for kStallLimit.
alsa_capture::status alsa_capture::stalled() {
  const auto now = std::chrono::steady_clock::now();
  if (empty_reads_++ == 0) stall_start_ = now;
  if (now - stall_start_ >= kStallLimit) {
    error_ = "the capture device stalled (ready, but no audio for " + std::to_string(kStallLimit.count()) + " s)";
    return status::lost;
  }
  pause_ms(std::min(50L, 1L << std::min(empty_reads_ - 1, 6u)));
  return status::idle;
}

alsa_capture::status alsa_capture::read(std::vector<int16_t>& frames, int timeout_ms) {
  frames.resize(format_.period_frames * format_.channels);
  const int ready = snd_pcm_wait(pcm_, timeout_ms);
  if (ready == 0) {
    frames.clear();
    return status::idle;
  }
  long got = ready < 0 ? ready : snd_pcm_readi(pcm_, frames.data(), format_.period_frames);
  if (ready > 0 && (got == 0 || got == -EAGAIN)) {
    frames.clear();
    return stalled();
  }
  if (got < 0) {
    frames.clear();
    return recover(got);
  }
  empty_reads_ = 0;
  frames.resize(static_cast<std::size_t>(got) * format_.channels);
  return status::data;
}

}  // namespace tessic::capture
