// One caller-ID burst in detail: its decoded fields, status and diagnostics
// beside a spectrogram of the recorded audio around it (0 to 4 kHz), with the
// nominal mark and space frequencies marked; for a failed burst, the
// likeliest cause.
#pragma once

#include "host/report/call_audio.h"
#include "host/report/call_view.h"

#include <string>
#include <utility>

namespace tessic::report {

// The <section> for burst number index (1-based) of the view; without a
// spectrogram when draw_spectrogram is false.
std::string burst_panel(const call_view& view, std::size_t index, const call_audio& audio, bool draw_spectrogram);

// Spectrograms drawn (and bursts to listen to) per page: each costs about
// 30 kB, so a recording full of bursts stays a page a browser opens (the
// rest are listed with their fields).
inline constexpr std::size_t kMaxSpectrograms = 40;

// The stretch of the recording a burst's panel shows (seconds): from before
// its seizure to just past its last byte, within the recording.
std::pair<double, double> burst_extent(const call_view::burst& b, double duration);

// Nominal tones drawn on the spectrogram for a record: those of its standard
// when the record names one, otherwise those of both FSK standards.
struct nominal_tone {
  double hz;
  std::string label;  // "mark 1200 Hz (Bell 202)"
  bool bell;          // drawn dashed (Bell 202, DTMF rows); dotted otherwise
};
std::vector<nominal_tone> nominal_tones(const json& caller_id_record);

}  // namespace tessic::report
