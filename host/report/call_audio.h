// The audio a report page draws, kept as the analysis goes: the outline of
// the recording as recorded and after the AGC, each call's outline in finer
// columns, the stretches of the first bursts (their spectrograms and clips)
// and the calls to listen to, encoded as they go. It is fed the samples in
// order and the analysis's records (as `analyze --json` prints them) as they
// are reported, and holds a bounded amount whatever the recording's length:
//
//   recent raw audio      kRecentSeconds (128 s)                     2.05 MB
//   overview outlines     2 x kOverviewBins levels of 20 bytes        655 kB
//   calls in detail       2 x kDetailBins levels of 20 bytes, and     655 kB
//                         the open call's room to grow              + 655 kB
//   recent block levels   2 x 128 s of 20 ms blocks of 24 bytes       307 kB
//   bursts' stretches     the first kBursts (40), each at most
//                         kBurstSeconds (8 s), all at most
//                         kBurstBudgetSeconds (100 s)               1.6 MB
//                         (a burst with its seizure: about 1.5 s, 24 kB)
//   calls to listen to    kMaxCallAudioSeconds (600 s) of Ogg Opus at
//                         8 kbit/s, about 0.6 MB (VBR: up to 0.9 MB)
//
// kMaxKeptBytes in all (7 MB; 3 to 5 MB for most recordings), besides one
// Opus encoder's state at a time (tens of kB), the records of the last
// kReportDelay seconds and half a kB per call (its detail's levels, merged
// down to one; the call's own records cost more). The overview keeps every sample's levels up to
// kOverviewBins samples and the detail every block's up to kDetailBins
// blocks of calls (5.5 minutes); past that, neighbouring levels are merged
// in pairs, so a longer recording is outlined from levels of 2, 4, 8...
// samples (blocks): an overview column's edges may move by one of them,
// less than a seventh of the column (at least 8192 levels for 1088 columns).
#pragma once

#include "host/report/audio_clip.h"
#include "host/report/audio_envelope.h"
#include "host/report/burst_spectrogram.h"
#include "host/report/call_tracker.h"
#include "host/report/call_view.h"
#include "host/report/level_bins.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessic::report {

// Seconds of calls a page carries to listen to, in the order of the calls
// (at 8 kbit/s, about 1.3 kB a second in the page): a day of calls stays a
// page a browser opens; calls past it are listed without their audio.
inline constexpr double kMaxCallAudioSeconds = 600.0;

class call_audio {
 public:
  static constexpr std::size_t kRecentSeconds = 128;
  // A call's clip is encoded once the call is this long; until then its
  // audio waits in the recent audio, so that a call that turns out too long
  // for the page's minutes costs no encoding. (A longer one that does not
  // fit costs its encoding up to what was left of them.)
  static constexpr std::size_t kHoldSeconds = 96;
  static constexpr std::size_t kOverviewBins = 16384;
  static constexpr std::size_t kDetailBins = 16384;
  static constexpr std::size_t kBursts = 40;  // the bursts a page draws (burst_panel.h)
  // A burst's stretch (a caller ID of 258 bytes with its seizure and mark
  // takes 2.7 s; 22 keys with gaps of 200 ms, 6 s), and all of them.
  static constexpr double kBurstSeconds = 8.0;
  static constexpr double kBurstBudgetSeconds = 100.0;
  // A record is reported at most this long after its time (a caller ID
  // after its last byte and the audio the measurement looks into, a caller
  // ID sent as keys after its last key); calls are followed this far behind
  // the audio, so that their records are taken in time order.
  static constexpr double kReportDelay = 12.0;
  static constexpr std::size_t kMaxKeptBytes = 7 * 1024 * 1024;

  explicit call_audio(std::size_t columns);
  ~call_audio();
  call_audio(call_audio&&) noexcept;
  call_audio& operator=(call_audio&&) noexcept;

  // The 8 kHz samples before the tool sees them, in order from stream sample
  // first (throws std::invalid_argument on a gap or an overlap).
  void recorded(std::span<const int16_t> samples, std::size_t first);
  // The same samples as the tool left them (levelled, masked), in order; may
  // lag behind recorded().
  void levelled(std::span<const int16_t> samples, std::size_t first);
  // A record of the analysis (a line event, a key or a caller ID), once
  // recorded() has handed over the audio up to its end.
  void event(const json& record);
  // The end: samples recorded in all.
  void finish(std::size_t samples);

  bool has_audio() const { return recorded_env_.samples > 0; }
  const audio_envelope& recorded_envelope() const { return recorded_env_; }
  const audio_envelope& levelled_envelope() const { return levelled_env_; }
  // 20 ms blocks of the recording (the last may be shorter).
  std::size_t blocks() const { return (samples_ + block_levels::kBlock - 1) / block_levels::kBlock; }
  std::size_t levelled_blocks() const {
    return (levelled_end_ + block_levels::kBlock - 1) / block_levels::kBlock;
  }
  // A call's blocks [first, last) in columns, as gather() gives them from
  // every block's levels; empty for a stretch that is not a call's.
  audio_envelope recorded_detail(std::size_t first, std::size_t last, std::size_t columns) const;
  audio_envelope levelled_detail(std::size_t first, std::size_t last, std::size_t columns) const;
  // Of the recorded audio, seconds [from, to): the frames of one of the
  // first kBursts bursts' stretches; none (no frames) for audio not kept.
  spectrogram recorded_spectrogram(double from, double to) const;
  // Of the recorded audio, seconds [from, to) to listen to (audio_clip.h): a
  // call's clip as it was encoded, or a kept burst's stretch; empty
  // without audio kept there.
  std::string recorded_clip(double from, double to, int bits_per_second) const;

  // The memory held now (samples, levels, clips, the records waiting), for
  // checking the bound above.
  std::size_t kept_bytes() const;

 private:
  struct state;
  audio_envelope detail(bool levelled, std::size_t first, std::size_t last, std::size_t columns) const;
  std::unique_ptr<state> s_;
  std::size_t columns_;
  std::size_t samples_ = 0;       // recorded so far
  std::size_t levelled_end_ = 0;  // levelled so far
  audio_envelope recorded_env_;
  audio_envelope levelled_env_;
};

// A recording analysed at once, kept as call_audio keeps a streaming one:
// the audio in chunks, the levelled audio beside it, each record once the
// audio up to its end has gone by (for pages of whole recordings in tests and
// benchmarks). records: as `analyze --json` writes them.
call_audio whole_call_audio(std::span<const int16_t> recorded, std::span<const int16_t> levelled,
                            const std::vector<json>& records, std::size_t columns);

}  // namespace tessic::report
