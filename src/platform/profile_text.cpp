/*
 * Finds, reads and sets a key in the text of an INI file, working on byte offsets so that an edit
 * copies what surrounds it unchanged. read_line classifies one line, locate walks the lines and
 * reports where a key sits or would go, and both lookup and profile_text_set rest on that walk, so
 * they agree on which line counts. Values found are views into the caller's text and must not
 * outlive it.
 */
#include "src/platform/profile_text.h"

#include <cstddef>
#include <limits>

namespace tessic::platform {
namespace {

// '\n' is left out: a line's content never holds one, and in a caller's name or value it must
// survive trim for profile_text_set to refuse it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only and independent of the locale; bytes above 0x7F have to match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

enum class line_kind { other, section, key };

// One line of the text. Offsets are into the whole text; content excludes the
// line ending, name and value are trimmed.
struct line {
  std::size_t begin = 0;
  std::size_t content_end = 0;  // before "\r\n" or "\n"
  std::size_t end = 0;          // after the line ending
  line_kind kind = line_kind::other;
  std::string_view name;
  // Offsets instead of a view, because profile_text_set copies the text on both sides of the
  // value. Set only for a key line; equal when the value is empty.
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

// Reads the line that starts at pos (pos < text.size()).
line read_line(std::string_view text, std::size_t pos) {
  line ln;
  ln.begin = pos;
  const std::size_t nl = text.find('\n', pos);
  ln.end = nl == std::string_view::npos ? text.size() : nl + 1;
  ln.content_end = nl == std::string_view::npos ? text.size() : nl;
  // The test against pos keeps an empty line from looking at the byte before it, which at offset 0
  // would not exist.
  if (ln.content_end > pos && text[ln.content_end - 1] == '\r') --ln.content_end;

  const std::string_view content = text.substr(pos, ln.content_end - pos);
  const std::string_view t = trim(content);
  if (t.empty() || t.front() == ';' || t.front() == '#') return ln;
  if (t.front() == '[') {
    // A '[' line without ']' stays other, so it neither ends the section above nor counts as a
    // key, even with a '=' in it.
    const std::size_t close = t.find(']');
    if (close != std::string_view::npos) {
      ln.kind = line_kind::section;
      ln.name = trim(t.substr(1, close - 1));
    }
    return ln;
  }
  // The first '=' splits the line: "a=b=c" is key "a" with value "b=c".
  const std::size_t eq = content.find('=');
  if (eq == std::string_view::npos) return ln;
  ln.kind = line_kind::key;
  ln.name = trim(content.substr(0, eq));
  // For "k = 5 \r\n" at pos 10, eq is 2 and content_end 16; vb moves from 13 to 14 and ve from 16
  // to 15, leaving just the "5".
  std::size_t vb = pos + eq + 1;
  std::size_t ve = ln.content_end;
  while (vb < ve && is_space(text[vb])) ++vb;
  while (ve > vb && is_space(text[ve - 1])) --ve;
  ln.value_begin = vb;
  ln.value_end = ve;
  return ln;
}

// A last line may end without '\n' (a lone '\r' is no line ending either).
bool ends_with_newline(std::string_view text, const line& ln) { return ln.end > ln.begin && text[ln.end - 1] == '\n'; }

// Where a key sits in the text, or where it would go.
struct key_place {
  bool section_found = false;
  bool key_found = false;
  line key_line;            // when key_found
  std::size_t insert_at = 0;  // when only the section was found: after its last key
  bool insert_needs_eol = false;
};

// One forward pass in which insert_at follows the section header and then each key line that does
// not match. In "[a]\nx=1\n\n[b]\n" it goes from 4 to 8 and the blank line does not move it, so a
// new key of "a" lands directly below x=1.
key_place locate(std::string_view text, std::string_view section, std::string_view key) {
  key_place place;
  bool in_section = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const line ln = read_line(text, pos);
    pos = ln.end;
    if (ln.kind == line_kind::section) {
      if (in_section) break;  // the first section of the name has ended
      if (same_name(ln.name, section)) {
        in_section = true;
        place.section_found = true;
        place.insert_at = ln.end;
        place.insert_needs_eol = !ends_with_newline(text, ln);
      }
      continue;
    }
    if (!in_section || ln.kind != line_kind::key) continue;
    if (same_name(ln.name, key)) {
      place.key_found = true;
      place.key_line = ln;
      return place;
    }
    place.insert_at = ln.end;
    place.insert_needs_eol = !ends_with_newline(text, ln);
  }
  return place;
}

// The explicit length 3 keeps the NUL in the set; without it the literal would end there.
bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

std::optional<std::string_view> profile_find_value(std::string_view text, std::string_view section,
                                                   std::string_view key) noexcept {
  const key_place place = locate(text, trim(section), trim(key));
  if (!place.key_found) return std::nullopt;
  return text.substr(place.key_line.value_begin, place.key_line.value_end - place.key_line.value_begin);
}

int32_t profile_parse_int(std::string_view value) noexcept {
  value = trim(value);
  // The size test keeps a lone quote from serving as both opening and closing one. Only one pair
  // is removed.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = trim(value.substr(1, value.size() - 2));
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  // Accumulate in 64 bits and stop growing once past the int32 range.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    // magnitude is at most 2^31 here, so the multiplication cannot overflow 64 bits however many
    // digits follow.
    magnitude = magnitude * 10 + (value[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  const int64_t v = negative ? -magnitude : magnitude;
  // The limit is one above the int32 maximum so that "-2147483648" comes out exactly; a positive
  // 2147483648 or more is brought down to 2147483647 here.
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int32_t profile_text_get_int(std::string_view text, std::string_view section, std::string_view key,
                             int32_t default_value) noexcept {
  const std::optional<std::string_view> value = profile_find_value(text, section, key);
  // "key=" gives the default, while a value with text but no digits, such as "abc" or a pair of
  // quotes, gives 0.
  if (!value || value->empty()) return default_value;
  return profile_parse_int(*value);
}

std::optional<std::string> profile_text_set(std::string_view text, std::string_view section, std::string_view key,
                                            std::string_view value) {
  // Surrounding white space would not survive a read, so none is stored.
  section = trim(section);
  key = trim(key);
  value = trim(value);
  if (section.empty() || key.empty()) return std::nullopt;
  if (has_line_break_or_nul(section) || has_line_break_or_nul(key) || has_line_break_or_nul(value)) return std::nullopt;
  // read_line would take such names apart differently: a ']' ends the section name early, a '='
  // splits the key, and the leading characters tested next make the line a section or a comment.
  if (section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos) return std::nullopt;
  if (key.front() == '[' || key.front() == ';' || key.front() == '#') return std::nullopt;

  const std::size_t first_nl = text.find('\n');
  const std::string_view eol = first_nl != std::string_view::npos && first_nl > 0 && text[first_nl - 1] == '\r'
                                   ? std::string_view("\r\n")
                                   : std::string_view("\n");

  const key_place place = locate(text, section, key);
  std::string out;
  out.reserve(text.size() + section.size() + key.size() + value.size() + 8);
  if (place.key_found) {
    // Only the value's own bytes are exchanged, so blanks around it and the line ending stay: "k =
    // 5 \r\n" set to 70 becomes "k = 70 \r\n".
    out.append(text.substr(0, place.key_line.value_begin));
    out.append(value);
    out.append(text.substr(place.key_line.value_end));
  } else if (place.section_found) {
    out.append(text.substr(0, place.insert_at));
    // Without this the new key would be glued to an unterminated last line.
    if (place.insert_needs_eol) out.append(eol);
    out.append(key).append("=").append(value).append(eol);
    out.append(text.substr(place.insert_at));
  } else {
    out.append(text);
    if (!text.empty() && text.back() != '\n') out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
  }
  return out;
}

}  // namespace tessic::platform
