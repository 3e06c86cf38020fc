// Fuzz target of the events-file parser of the command-line host, on
// arbitrary text: the events it accepts are valid, print and parse back to
// the same values, the first bad line is named within the text, and the
// schedule keeps every event in block order.
#include "host/events/line_event_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace tessic::events;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "events check failed: %s\n", what);
  std::abort();
}

void check_events(const std::vector<line_event>& events) {
  for (const auto& e : events) {
    check(std::isfinite(e.seconds) && e.seconds >= 0.0, "times are finite and not negative");
    check(event_name(e.code) != "unknown" && event_code(event_name(e.code)) == e.code, "codes are named events");
    (void)block_of(e.seconds);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const parse_result r = parse_line_events(text);
  check_events(r.events);
  if (r.error) {
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    check(r.error->line >= 1 && r.error->line <= lines, "the bad line lies in the text");
    check(!r.error->message.empty(), "an error says something");
  }

  // Accepted events written out as a file read back the same.
  std::string out;
  for (const auto& e : r.events) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, e.seconds, std::chars_format::fixed);
    check(res.ec == std::errc(), "a time prints");
    out.append(buf, res.ptr);
    out += ' ';
    out += event_name(e.code);
    out += '\n';
  }
  const parse_result back = parse_line_events(out);
  check(!back.error && back.events.size() == r.events.size(), "written events parse back");
  for (std::size_t i = 0; i < r.events.size(); ++i)
    check(back.events[i].seconds == r.events[i].seconds && back.events[i].code == r.events[i].code, "same values");

  const auto sched = schedule(r.events);
  const bool has_plug_in = std::any_of(r.events.begin(), r.events.end(), [](const line_event& e) { return e.code == 1; });
  check(sched.size() == r.events.size() + (has_plug_in ? 0 : 1), "schedule adds a plug-in only when missing");
  // In block order; events of one block keep their file order.
  check(std::is_sorted(sched.begin(), sched.end(),
                       [](const line_event& a, const line_event& b) { return block_of(a.seconds) < block_of(b.seconds); }),
        "schedule is in block order");

  // The same text as one command-line option.
  const parse_result opt = parse_event_option(text);
  check_events(opt.events);
  check(opt.events.size() + (opt.error ? 1 : 0) == 1, "an option gives one event or an error");
  return 0;
}
