#include "host/cli/terminal_name.h"

#include <cstdint>
#include <cstdio>

namespace tessic::cli {
namespace {

void escape(std::string& out, unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", b);
  out += buf;
}

// Length of the valid UTF-8 sequence at text[i] and its code point; 0 when
// the bytes there are not one (overlong, surrogate, beyond U+10FFFF, cut).
std::size_t utf8_sequence(std::string_view text, std::size_t i, uint32_t& cp) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t n;
  uint32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1Fu;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0Fu;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string terminal_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F)
        escape(out, b);
      else
        out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const std::size_t n = utf8_sequence(text, i, cp);
    // Not UTF-8; a C1 control (U+009B is a one-character escape on some
    // terminals); or a bidirectional embedding, override or isolate, which
    // shows the text after it in another order ("evil\u202Evaw.exe" as
    // "evilexe.wav").
    const bool bidi = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
    if (n == 0 || (cp >= 0x80 && cp < 0xA0) || bidi) {
      for (std::size_t k = 0; k < (n ? n : 1); ++k) escape(out, static_cast<unsigned char>(text[i + k]));
      i += n ? n : 1;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace tessic::cli
