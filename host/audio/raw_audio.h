// Inputs besides audio files by name: standard input ("-") and headerless
// telephony audio (signed linear, mu-law, A-law), known by extension or
// described by the caller.
#pragma once

#include "host/audio/audio_file.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessic::audio {

enum class raw_encoding { s16le, s16be, u8, s8, ulaw, alaw, f32le };

struct raw_format {
  raw_encoding encoding = raw_encoding::s16le;
  int sample_rate = kLineRate;
  int channels = 1;
};

// "s16le", "s16be", "u8", "s8", "ulaw", "alaw", "f32le" (and "slin", "mulaw",
// "pcmu", "pcma" for the same); nullopt for any other name.
std::optional<raw_encoding> parse_raw_encoding(std::string_view name);
// The accepted names, for messages: "s16le, s16be, ...".
std::string raw_encoding_names();
// Bytes of one sample.
int raw_sample_bytes(raw_encoding e);

// The format that a telephony extension stands for: .sln (8 kHz signed 16-bit
// little-endian), .sln12 ... .sln192 (the same at that many kHz), .ul, .ulaw,
// .pcmu (mu-law 8 kHz), .al, .alaw, .pcma (A-law 8 kHz); case-insensitive.
// nullopt for any other name.
std::optional<raw_format> raw_format_for_name(const std::string& path);

// Reads one whole input to the line stream through audio_reader (which has
// the rules: "-" is standard input, read as it comes). A headerless input is read as `forced` when given, else as its extension
// says; anything else goes to libsndfile, which knows the format by its
// header. A headerless input whose length is no whole number of frames is
// refused (a cut or mislabelled file). Throws audio_error.
line_audio read_input_audio(const std::string& name, const std::optional<raw_format>& forced);

}  // namespace tessic::audio
