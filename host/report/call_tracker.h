// The calls of a line as its happenings come: a call begins with the first
// sign of it on an idle line (a ring, a caller-ID burst, a key, the handset
// lifted) and ends when the handset goes back, the ringing is cancelled or
// the line is reset, or, unanswered, when the line has been quiet for
// kQuietEnd seconds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessic::report {

struct call_span {
  double from = 0.0;  // first sign of the call
  double to = 0.0;    // its end (the recording's end for a call still open)
  std::optional<double> hook_off;  // the handset lifted
  double off_hook = 0.0;           // seconds off hook in the call
  std::vector<std::size_t> bursts;  // indices into call_view::bursts
  std::vector<std::size_t> keys;    // indices into call_view::keys, those of a caller ID sent as keys left out
};

// Rings come every 4 to 6 s; a line quiet for longer than this no longer rings.
inline constexpr double kQuietEnd = 8.0;

// Fed the happenings in time order (at equal times line events first, then
// bursts, then keys), it closes each call as soon as what comes later cannot
// change it: find_calls over a whole view, the report's audio as it streams.
class call_tracker {
 public:
  // members: whether calls list their bursts and keys (a host that wants
  // only their spans keeps no more than the open call's start and state).
  explicit call_tracker(bool members = true) : members_(members) {}

  void line_event(double time, const std::string& name);
  // index: the burst's in call_view::bursts; dtmf: a caller ID sent as keys.
  void burst(double time, double end_time, bool dtmf, std::size_t index);
  void key(double time, std::size_t index);
  // Nothing before time is still to come: an unanswered call quiet since
  // before it has ended.
  void quiet_until(double time);
  // The end of the recording: the open call ends.
  void finish(double duration);

  const std::optional<call_span>& open() const { return open_; }
  // The latest activity of the open call (a burst's last byte counts).
  double last() const { return last_; }
  // The calls ended so far, handed over once.
  std::vector<call_span> take_closed() { return std::exchange(closed_, {}); }

 private:
  struct dtmf_burst {
    double from, to;
  };
  void begin(double time);
  void close(double at);

  bool members_;
  std::optional<call_span> open_;
  double last_ = 0.0;
  std::vector<dtmf_burst> dtmf_bursts_;  // of the open call, for telling its keys
  std::vector<call_span> closed_;
};

}  // namespace tessic::report
