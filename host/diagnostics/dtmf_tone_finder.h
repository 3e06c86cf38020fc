// DTMF tones found on the line audio by the host itself, whatever the tool
// reported: for masking, where a key the tool's detector misses (too quiet
// before the AGC lifts it, a pause too short off hook) must still go.
//
// More sensitive than the tool's detector and independent of level: every
// 20 ms frame, every 10 ms, is tested for a key whose two tones (the
// strongest of each group, each at its nominal frequency or 1.8 % either
// side) carry at least kPairShare of the frame's power (its mean taken
// out), within kMaxTwistDb of each other and each above kFloorDbm0. A tone
// is a run of at least kMinFrames such frames of the same key; its span runs
// from the first frame's start to the last frame's end. A frame passes while
// most of it is the tone, so the span holds the tone but for at most about
// 5 ms at either edge (a mask's 20 ms margin covers them). The share is
// what keeps speech out: at 0.55, six espeak-ng voices had 3.4 times as much
// speech masked as at 0.7 (bench/dtmf_talkoff.sh), and the masking tests
// found no key more. Every tone of 40 ms or more makes a run, at any alignment;
// shorter ones from about 22 ms make one at some alignments.
//
// Works on a stream (push blocks as they come) or a whole recording
// (find_dtmf_tones); both give the same spans.
#pragma once

#include "host/diagnostics/dtmf_mask.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessic::diagnostics {

class dtmf_tone_finder {
 public:
  static constexpr std::size_t kFrame = 160;  // 20 ms
  static constexpr std::size_t kHop = 80;     // 10 ms
  static constexpr std::size_t kMinFrames = 3;
  static constexpr double kPairShare = 0.7;
  static constexpr double kMaxTwistDb = 11.0;
  static constexpr double kFloorDbm0 = -58.0;  // per tone

  // The key ('0'-'9', 'A'-'D', '*', '#') whose tones fill this frame of
  // kFrame samples, or 0.
  static char frame_key(std::span<const int16_t> frame);

  // The next samples of the stream.
  void push(std::span<const int16_t> samples);
  // The end of the stream: a tone still sounding ends there.
  void finish();
  // Tones ended since the last call, in order.
  std::vector<sample_span> take();
  // The earliest sample at which a tone not yet taken can start.
  std::size_t pending_from() const;

 private:
  void frame(char key);

  std::vector<int16_t> tail_;  // samples from frame next_'s start on
  std::size_t next_ = 0;       // frames analysed so far
  char key_ = 0;               // of the run going on
  std::size_t run_first_ = 0;  // its first frame
  std::size_t run_frames_ = 0;
  std::vector<sample_span> ended_;
};

// Every tone of a whole recording.
std::vector<sample_span> find_dtmf_tones(std::span<const int16_t> audio);

}  // namespace tessic::diagnostics
