/*
 * Turns a time-ordered stream of line events, bursts and keys into calls, with at most one open at
 * a time. Each input first lets quiet_until end a silent unanswered call, then opens, extends or
 * ends one, while last_ keeps the latest activity. Ended calls wait in closed_ until taken.
 */
#include "host/report/call_tracker.h"

#include <algorithm>

namespace tessic::report {

void call_tracker::begin(double t) {
  if (open_) return;
  open_ = call_span{};
  open_->from = t;
  last_ = t;
  dtmf_bursts_.clear();
}

void call_tracker::close(double at) {
  if (!open_) return;
  open_->to = std::max(at, open_->from);
  if (open_->hook_off) open_->off_hook += std::max(0.0, open_->to - *open_->hook_off);
  closed_.push_back(std::move(*open_));
  open_.reset();
}

void call_tracker::quiet_until(double t) {
  // The gap must exceed 8 s: with last_ at 10, t = 18 keeps the call and t = 19 ends it at 10, not
  // at 19. Silence never ends an answered call.
  if (open_ && !open_->hook_off && t - last_ > kQuietEnd) close(last_);
}

void call_tracker::line_event(double t, const std::string& name) {
  quiet_until(t);
  if (name == "ring") {
    begin(t);
  } else if (name == "hook-off") {
    begin(t);
    if (!open_->hook_off) open_->hook_off = t;
  } else if (name == "hook-on" || name == "line-reset" || name == "plug-out" || name == "plug-in" ||
             (name == "ring-cancel" && open_ && !open_->hook_off)) {
    close(t);
    return;
  }
  // Any other name prolongs an open call but starts none.
  if (open_) last_ = std::max(last_, t);
}

void call_tracker::burst(double t, double end_time, bool dtmf, std::size_t index) {
  quiet_until(t);
  begin(t);
  if (members_) {
    open_->bursts.push_back(index);
    if (dtmf) dtmf_bursts_.push_back({t - 0.2, end_time});
  }
  last_ = std::max(last_, std::max(t, end_time));
}

void call_tracker::key(double t, std::size_t index) {
  quiet_until(t);
  begin(t);
  if (members_) {
    // A key inside a caller ID sent as keys belongs to the caller ID.
    const bool in_caller_id =
        std::any_of(dtmf_bursts_.begin(), dtmf_bursts_.end(), [&](const dtmf_burst& b) { return t >= b.from && t <= b.to; });
    if (!in_caller_id) open_->keys.push_back(index);
  }
  last_ = std::max(last_, t);
}

void call_tracker::finish(double duration) {
  if (open_) close(open_->hook_off ? std::max(duration, last_) : last_);
}

}  // namespace tessic::report
