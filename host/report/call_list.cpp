#include "host/report/call_list.h"

#include <algorithm>

namespace tessic::report {
namespace {

struct happening {
  double time;
  double until;  // end of what happened (a burst's last byte), >= time
  enum kind { line, burst, key } what;
  std::size_t index;
};

}  // namespace

std::vector<call_span> find_calls(const call_view& v) {
  std::vector<happening> all;
  for (std::size_t i = 0; i < v.line_events.size(); ++i)
    all.push_back({v.line_events[i].time, v.line_events[i].time, happening::line, i});
  for (std::size_t i = 0; i < v.bursts.size(); ++i)
    all.push_back({v.bursts[i].time, std::max(v.bursts[i].time, v.bursts[i].end_time), happening::burst, i});
  for (std::size_t i = 0; i < v.keys.size(); ++i) all.push_back({v.keys[i].time, v.keys[i].time, happening::key, i});
  // Records come in time order per kind; merged, a tie keeps line events first.
  std::stable_sort(all.begin(), all.end(), [](const happening& a, const happening& b) { return a.time < b.time; });

  std::vector<call_span> out;
  std::optional<call_span> open;
  double last = 0.0;  // latest activity of the open call
  const auto close = [&](double at) {
    if (!open) return;
    open->to = std::max(at, open->from);
    if (open->hook_off) open->off_hook += std::max(0.0, open->to - *open->hook_off);
    out.push_back(std::move(*open));
    open.reset();
  };
  const auto begin = [&](double t) {
    if (open) return;
    open = call_span{};
    open->from = t;
    last = t;
  };
  for (const auto& h : all) {
    // An unanswered call that has gone quiet has ended.
    if (open && !open->hook_off && h.time - last > kQuietEnd) close(last);
    if (h.what == happening::line) {
      const std::string& name = v.line_events[h.index].name;
      if (name == "ring") {
        begin(h.time);
      } else if (name == "hook-off") {
        begin(h.time);
        if (!open->hook_off) open->hook_off = h.time;
      } else if (name == "hook-on" || name == "line-reset" || name == "plug-out" || name == "plug-in" ||
                 (name == "ring-cancel" && open && !open->hook_off)) {
        close(h.time);
        continue;
      }
    } else if (h.what == happening::burst) {
      begin(h.time);
      open->bursts.push_back(h.index);
    } else {
      begin(h.time);
      // A key inside a caller ID sent as keys belongs to the caller ID.
      const bool in_caller_id = std::any_of(open->bursts.begin(), open->bursts.end(), [&](std::size_t b) {
        const auto& burst = v.bursts[b];
        return burst.record->value("standard", "") == "dtmf" && h.time >= burst.time - 0.2 && h.time <= burst.end_time;
      });
      if (!in_caller_id) open->keys.push_back(h.index);
    }
    if (open) last = std::max(last, h.until);
  }
  if (open) close(open->hook_off ? std::max(v.duration, last) : last);
  return out;
}

std::string call_caller_text(const call_view& v, const call_span& c) {
  if (c.bursts.empty()) return "none";
  for (const std::size_t i : c.bursts) {
    const auto& b = v.bursts[i];
    if (b.status != "ok") continue;
    std::string t;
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
