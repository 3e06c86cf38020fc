/*
 * Reads timed line events from text and puts them in playing order. A whole list goes through
 * parse_line_events and a single SECONDS:EVENT value through parse_event_option; both hand the
 * split halves to parse_pair, so they accept the same times and names and word those errors alike.
 * Failures come back in the result's error field. schedule then orders events by the 160-sample
 * block that block_of assigns them.
 */
#include "host/events/line_event_list.h"

#include "tessic_vtool.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tessic::events {
namespace {

struct named_event {
  std::string_view name;
  uint32_t code;
};

// Serves lookups by name and by code as well as the list of known names in error messages, so a
// new event needs only a row here.
constexpr named_event kEvents[] = {
    {"plug-in", TESSIC_EVENT_PLUG_IN},     {"plug-out", TESSIC_EVENT_PLUG_OUT},
    {"line-reset", TESSIC_EVENT_LINE_RESET}, {"ring", TESSIC_EVENT_RINGING},
    {"hook-off", TESSIC_EVENT_HOOK_OFF},   {"hook-on", TESSIC_EVENT_HOOK_ON},
    {"ring-cancel", TESSIC_EVENT_RING_CANCEL},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A time in seconds: plain decimal, finite, not negative. from_chars takes no
// sign, infinity or hex here, so "+1", "inf", "0x10" are refused.
std::optional<double> parse_seconds(std::string_view s) {
  // The first character must be a digit or a point. This is what stops "-1" and "inf", which
  // from_chars itself would accept.
  if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '.')) return std::nullopt;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  // The number must use up the whole text: "12.5s" fails, and so does "1e3", because fixed format
  // stops at the e.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0.0) return std::nullopt;
  return v;
}

// Text shown in a message: printable ASCII as is, anything else escaped.
std::string shown(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : s.substr(0, 40)) {
    // Without the unsigned cast, a byte above 0x7F could be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (s.size() > 40) out += "...";
  return out;
}

std::optional<parse_error> parse_pair(std::string_view time, std::string_view name, line_event& out) {
  const auto seconds = parse_seconds(time);
  if (!seconds) return parse_error{0, "bad time '" + shown(time) + "' (seconds, such as 12.5)"};
  const auto code = event_code(name);
  if (!code) return parse_error{0, "unknown event '" + shown(name) + "' (known: " + event_names() + ")"};
  out = {*seconds, *code};
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> event_code(std::string_view name) {
  for (const auto& e : kEvents)
    if (e.name == name) return e.code;
  return std::nullopt;
}

std::string_view event_name(uint32_t code) {
  for (const auto& e : kEvents)
    if (e.code == code) return e.name;
  return "unknown";
}

std::string event_names() {
  std::string out;
  for (const auto& e : kEvents) {
    if (!out.empty()) out += ", ";
    out += e.name;
  }
  return out;
}

// Stops at the first bad line; events read before it stay in the result beside the error.
parse_result parse_line_events(std::string_view text) {
  parse_result r;
  std::size_t line_no = 0;
  // The <= lets a last line without a newline through, and setting pos to size + 1 then ends the
  // loop. Empty text makes one pass and yields no events.
  for (std::size_t pos = 0; pos <= text.size();) {
    ++line_no;
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    // Cut before trimming, so "12.5 ring # test" is read as "12.5 ring" and a line holding only a
    // comment counts as blank.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    std::size_t gap = 0;
    while (gap < line.size() && !is_space(line[gap])) ++gap;
    const std::string_view time = line.substr(0, gap);
    const std::string_view rest = trim(line.substr(gap));
    if (rest.empty()) {
      r.error = parse_error{line_no, "expected 'SECONDS EVENT', got '" + shown(line) + "'"};
      return r;
    }
    std::size_t name_end = 0;
    while (name_end < rest.size() && !is_space(rest[name_end])) ++name_end;
    if (name_end != rest.size()) {
      r.error = parse_error{line_no, "unexpected text after the event: '" + shown(rest.substr(name_end)) + "'"};
      return r;
    }
    line_event e;
    if (auto err = parse_pair(time, rest, e)) {
      err->line = line_no;
      r.error = std::move(err);
      return r;
    }
    r.events.push_back(e);
  }
  return r;
}

parse_result parse_event_option(std::string_view value) {
  parse_result r;
  // Splits at the first colon and trims nothing: "12.5: ring" fails because the name keeps its
  // space.
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) {
    r.error = parse_error{0, "expected SECONDS:EVENT, such as 12.5:hook-off, got '" + shown(value) + "'"};
    return r;
  }
  line_event e;
  if (auto err = parse_pair(value.substr(0, colon), value.substr(colon + 1), e))
    r.error = std::move(err);
  else
    r.events.push_back(e);
  return r;
}

std::size_t block_of(double seconds) {
  // The time of a sample is its index / 8000; the time is rounded to the
  // nearest sample first so that 0.02 lands in block 1 and not a hair before.
  const double sample = std::round(seconds * 8000.0);
  // Written as a negated test so that NaN, like a negative time, goes to block 0.
  if (!(sample >= 0.0)) return 0;
  // Capped before the cast, as converting a double too large for the integer type is undefined.
  if (sample >= 9.0e15) return static_cast<std::size_t>(9.0e15 / 160.0);
  // For 12.5 s this is 100000 / 160, block 625; 0.0199 s rounds to sample 159 and stays in block
  // 0.
  return static_cast<std::size_t>(sample) / 160;
}

std::vector<line_event> schedule(std::vector<line_event> events) {
  // Compares blocks, not seconds, and is stable: 0.005 listed before 0.001 stays first, since both
  // fall in block 0.
  std::stable_sort(events.begin(), events.end(),
                   [](const line_event& a, const line_event& b) { return block_of(a.seconds) < block_of(b.seconds); });
  const bool has_plug_in = std::any_of(events.begin(), events.end(),
                                       [](const line_event& e) { return e.code == TESSIC_EVENT_PLUG_IN; });
  // Block 0 is the lowest, so inserting at the front keeps the order. A plug-in given by the
  // caller stays where its time puts it, even behind other events.
  if (!has_plug_in) events.insert(events.begin(), line_event{0.0, TESSIC_EVENT_PLUG_IN});
  return events;
}

}  // namespace tessic::events
