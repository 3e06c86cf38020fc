/*
 * Turns encoding names and file extensions into descriptions of headerless audio, and reads a
 * whole input through audio_reader. One table serves both the name lookup and the list of names
 * for messages, so the two cannot drift apart. The extension lookup does not use that table, so a
 * spelling added to one is not known to the other.
 */
#include "host/audio/raw_audio.h"

#include "host/audio/audio_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace tessic::audio {
namespace {

struct named_encoding {
  std::string_view name;
  raw_encoding encoding;
};

// Several names may share an encoding; raw_encoding_names prints them in this order. Keep the
// count equal to the entries: a spare slot would have an empty name, and parse_raw_encoding("")
// would then return s16le.
constexpr std::array<named_encoding, 11> kEncodingNames{{{"s16le", raw_encoding::s16le},
                                                         {"s16be", raw_encoding::s16be},
                                                         {"u8", raw_encoding::u8},
                                                         {"s8", raw_encoding::s8},
                                                         {"ulaw", raw_encoding::ulaw},
                                                         {"alaw", raw_encoding::alaw},
                                                         {"f32le", raw_encoding::f32le},
                                                         {"slin", raw_encoding::s16le},
                                                         {"mulaw", raw_encoding::ulaw},
                                                         {"pcmu", raw_encoding::ulaw},
                                                         {"pcma", raw_encoding::alaw}}};

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower on a negative char, as in a non-ASCII path,
  // is undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// The match is exact and case-sensitive: "ULAW" gives nullopt, though the extension ".ULAW" is
// accepted.
std::optional<raw_encoding> parse_raw_encoding(std::string_view name) {
  for (const auto& e : kEncodingNames)
    if (e.name == name) return e.encoding;
  return std::nullopt;
}

std::string raw_encoding_names() {
  std::string out;
  for (const auto& e : kEncodingNames) {
    if (!out.empty()) out += ", ";
    out += e.name;
  }
  return out;
}

int raw_sample_bytes(raw_encoding e) {
  switch (e) {
    case raw_encoding::s16le:
    case raw_encoding::s16be: return 2;
    case raw_encoding::f32le: return 4;
    case raw_encoding::u8:
    case raw_encoding::s8:
    case raw_encoding::ulaw:
    case raw_encoding::alaw: return 1;
  }
  return 1;
}

std::optional<raw_format> raw_format_for_name(const std::string& path) {
  // Only the part from the last dot counts: "call.ulaw.wav" yields ".wav" and so nullopt, while
  // "A.SLN16" yields ".sln16".
  const std::string ext = lower(std::filesystem::path(path).extension().string());
  if (ext == ".ul" || ext == ".ulaw" || ext == ".pcmu") return raw_format{raw_encoding::ulaw, kLineRate, 1};
  if (ext == ".al" || ext == ".alaw" || ext == ".pcma") return raw_format{raw_encoding::alaw, kLineRate, 1};
  if (ext == ".sln") return raw_format{raw_encoding::s16le, kLineRate, 1};
  // Signed linear at other rates: .sln16 is 16 kHz, .sln44 44.1 kHz.
  static constexpr std::array<std::pair<std::string_view, int>, 8> kRates{{{".sln12", 12000},
                                                                            {".sln16", 16000},
                                                                            {".sln24", 24000},
                                                                            {".sln32", 32000},
                                                                            {".sln44", 44100},
                                                                            {".sln48", 48000},
                                                                            {".sln96", 96000},
                                                                            {".sln192", 192000}}};
  // Whole extensions are compared, not a prefix plus a number, so an unlisted rate such as ".sln8"
  // falls through to nullopt.
  for (const auto& [name, rate] : kRates)
    if (ext == name) return raw_format{raw_encoding::s16le, rate, 1};
  return std::nullopt;
}

// Passes forced on unchanged, empty or not, and catches nothing, so an audio_error reaches the
// caller.
line_audio read_input_audio(const std::string& name, const std::optional<raw_format>& forced) {
  audio_reader reader(name, forced);
  return read_line_rate(reader);
}

}  // namespace tessic::audio
