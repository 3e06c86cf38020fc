/*
 * Merges a view's line events, bursts and keys into one time-ordered sequence, feeds it to a
 * call_tracker and returns the calls it closes. The spans refer to bursts and keys by their index
 * in the view, so call_caller_text() must be given the same view the calls were found in.
 */
#include "host/report/call_list.h"

#include <algorithm>

namespace tessic::report {
namespace {

struct happening {
  double time;
  enum kind { line, burst, key } what;
  std::size_t index;
};

}  // namespace

std::vector<call_span> find_calls(const call_view& v) {
  std::vector<happening> all;
  for (std::size_t i = 0; i < v.line_events.size(); ++i)
    all.push_back({v.line_events[i].time, happening::line, i});
  for (std::size_t i = 0; i < v.bursts.size(); ++i)
    all.push_back({v.bursts[i].time, happening::burst, i});
  // Keys are appended last, so at equal times a key also follows a burst.
  for (std::size_t i = 0; i < v.keys.size(); ++i) all.push_back({v.keys[i].time, happening::key, i});
  // Records come in time order per kind; merged, a tie keeps line events first.
  std::stable_sort(all.begin(), all.end(), [](const happening& a, const happening& b) { return a.time < b.time; });

  call_tracker tracker;
  for (const auto& h : all) {
    if (h.what == happening::line) {
      tracker.line_event(h.time, v.line_events[h.index].name);
    } else if (h.what == happening::burst) {
      const auto& b = v.bursts[h.index];
      tracker.burst(b.time, b.end_time, b.record->value("standard", "") == "dtmf", h.index);
    } else {
      tracker.key(h.time, h.index);
    }
  }
  tracker.finish(v.duration);
  return tracker.take_closed();
}

std::string call_caller_text(const call_view& v, const call_span& c) {
  if (c.bursts.empty()) return "none";
  for (const std::size_t i : c.bursts) {
    const auto& b = v.bursts[i];
    if (b.status != "ok") continue;
    std::string t;
    // A number 5551234 whose name_absence is private reads "5551234, name private"; with
    // number_absence private and the name SMITH it reads "number private SMITH". A valid message
    // with none of these falls through to "valid, no number".
    if (const auto f = b.record->find("fields"); f != b.record->end() && f->is_object()) {
      if (const auto n = f->find("number"); n != f->end()) t = value_text(*n);
      else if (const auto a = f->find("number_absence"); a != f->end()) t = "number " + value_text(*a);
      if (const auto n = f->find("name"); n != f->end()) t += (t.empty() ? "" : " ") + value_text(*n);
      else if (const auto a = f->find("name_absence"); a != f->end()) t += (t.empty() ? "name " : ", name ") + value_text(*a);
    }
    return t.empty() ? "valid, no number" : t;
  }
  return v.bursts[c.bursts.front()].status;
}

}  // namespace tessic::report
