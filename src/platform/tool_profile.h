// The tool's profile: what it is called, where it lives, what it holds and
// when it is read and written. Everything else reaches it through here.
//
// Name "tessic_vaxo.ini", section "device", key "dtmf_thr_rowrel": the DTMF
// detector's row threshold in ten-thousandths (dtmf_decoder::init).
//
// Location: the bare name, which the profile calls (profile.h) resolve to the
// Windows directory on Windows and to the user's configuration folder,
// ${XDG_CONFIG_HOME:-$HOME/.config}, elsewhere. On POSIX the variable
// TESSIC_VAXO_INI, when set and not empty, names the file instead (its folder
// must exist): how tests, benchmarks and the command-line host point the
// library at a file of their own.
//
// When: dtmf_decoder::init reads the key and, when it is missing or below
// 1000, writes the default "2500" back. The tool's construction runs init
// once; a plug-in runs it twice, inside init_decoders and once more after it,
// because that is the plug-in sequence hosts were built against (the second
// init also rearms the detector after an initialisation that failed half
// way). So a plug-in reads the file twice and writes the default at most
// once: the first read writes it and the second finds it. (A write that
// fails is tried again by the next read; nothing else depends on it.)
#pragma once

#include <cstdint>

namespace tessic::platform::tool_profile {

inline constexpr const char* kFileName = "tessic_vaxo.ini";
inline constexpr const char* kSection = "device";
inline constexpr const char* kRowThresholdKey = "dtmf_thr_rowrel";
inline constexpr const char* kPathVariable = "TESSIC_VAXO_INI";

// The key's integer value, or -1 when the file or key is missing.
int32_t read_row_threshold() noexcept;

// Stores the value's text under the key; false when it could not be written.
bool write_row_threshold(const char* value) noexcept;

// The file TESSIC_VAXO_INI names, or null when it is unset or empty (POSIX;
// always null on Windows, where the profile calls take the bare name).
const char* path_from_variable() noexcept;

}  // namespace tessic::platform::tool_profile
