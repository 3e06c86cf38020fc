#include "host/diagnostics/dtmf_tone.h"

#include "host/diagnostics/spectral_tone.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tessic::diagnostics {
namespace {

constexpr double kRows[4] = {697.0, 770.0, 852.0, 941.0};
constexpr double kColumns[4] = {1209.0, 1336.0, 1477.0, 1633.0};
// Row r and column c here index kRows and kColumns, so '5' gives 770 and 1336 Hz. The fifth char
// of each row is the string terminator, which the lookup loops leave out.
constexpr char kPad[4][5] = {"123A", "456B", "789C", "*0#D"};

constexpr std::size_t kFrame = 160;
constexpr std::size_t kHop = 40;
constexpr std::size_t kEdgeWindow = 20;     // power window that places the edges
constexpr double kPairShare = 0.5;          // of a frame's power in the key's two tones
constexpr double kSearchHz = 0.04;          // frequencies searched: nominal +-4 % (the row tones are 9 % apart)

// Does no range check: callers must ensure from <= to <= a.size().
std::vector<double> to_double(std::span<const int16_t> a, std::size_t from, std::size_t to) {
  return std::vector<double>(a.begin() + static_cast<std::ptrdiff_t>(from), a.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

// Lower-case a to d count as upper case. The two outputs are written only when the key is found.
bool dtmf_nominal(char key, double& row_hz, double& column_hz) {
  if (key >= 'a' && key <= 'd') key = static_cast<char>(key - 'a' + 'A');
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (kPad[r][c] == key) {
        row_hz = kRows[r];
        column_hz = kColumns[c];
        return true;
      }
  return false;
}

bool dtmf_tone_present(std::span<const int16_t> audio, char key, std::size_t at) {
  double row_hz = 0.0, column_hz = 0.0;
  if (!dtmf_nominal(key, row_hz, column_hz) || at + kFrame > audio.size()) return false;
  std::array<double, kFrame> x;  // a frame on the stack: keys are looked for frame by frame
  std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), kFrame, x.begin());
  const double p = mean_square(x);
  if (!(p > 0.0)) return false;
  const auto [ar, ac] = tone_amplitude_pair(x, {row_hz, column_hz});
  return (ar * ar + ac * ac) / 2.0 >= kPairShare * p;
}

std::optional<dtmf_tone_diagnostics> measure_dtmf_tone(std::span<const int16_t> audio, char key,
                                                       std::size_t report_sample) {
  double row_hz = 0.0, column_hz = 0.0;
  if (!dtmf_nominal(key, row_hz, column_hz) || audio.size() < kFrame) return std::nullopt;
  const auto present = [&](std::size_t at) { return dtmf_tone_present(audio, key, at); };
  const std::size_t last_frame = (audio.size() - kFrame) / kHop * kHop;
  // A frame holding the tone near the report: from the block before it on.
  std::size_t from = report_sample >= 2 * kFrame ? (report_sample - 2 * kFrame) / kHop * kHop : 0;
  const std::size_t to = std::min(last_frame, report_sample + kFrame);
  std::optional<std::size_t> anchor;
  for (std::size_t at = std::min(from, last_frame); at <= to; at += kHop)
    if (present(at)) {
      anchor = at;
      break;
    }
  if (!anchor) return std::nullopt;
  std::size_t first = *anchor, last = *anchor;
  while (first >= kHop && present(first - kHop)) first -= kHop;
  while (last + kHop <= last_frame && present(last + kHop)) last += kHop;

  // The tone's power in the middle of the run; an edge is where a short
  // window holds half of it (half the window in the tone).
  const std::size_t mid0 = first + kFrame / 2, mid1 = std::max(mid0 + 1, last + kFrame / 2);
  const double tone_power = mean_square(to_double(audio, mid0, mid1));
  const auto window_power = [&](std::size_t at) {
    double s = 0.0;
    for (std::size_t i = at; i < at + kEdgeWindow; ++i) s += static_cast<double>(audio[i]) * audio[i];
    return s / kEdgeWindow;
  };
  std::size_t start = first + kHop;  // fallbacks: inside the first and last frames
  for (std::size_t at = first >= kFrame ? first - kFrame : 0; at + kEdgeWindow <= first + kFrame; ++at)
    if (window_power(at) >= tone_power / 2.0) {
      start = at + kEdgeWindow / 2;
      break;
    }
  std::size_t end = last + kFrame - kHop;
  const std::size_t end_limit = std::min(audio.size(), last + 2 * kFrame);
  for (std::size_t at = end_limit - kEdgeWindow + 1; at-- > last;)
    if (window_power(at) >= tone_power / 2.0) {
      end = at + kEdgeWindow / 2;
      break;
    }
  if (end <= start) return std::nullopt;

  // Frequencies and levels over the tone, less its edges.
  const std::size_t guard = end - start > 4 * kHop ? kHop : 0;
  const auto tone = to_double(audio, start + guard, end - guard);
  const tone_spectrum spectrum(tone);
  const auto row = spectrum.strongest(row_hz * (1 - kSearchHz), row_hz * (1 + kSearchHz));
  const auto column = spectrum.strongest(column_hz * (1 - kSearchHz), column_hz * (1 + kSearchHz));
  if (!row || !column) return std::nullopt;
  dtmf_tone_diagnostics d;
  d.key = key;
  d.start_sample = start;
  d.end_sample = end;
  d.row = {row->hz, row_hz, amplitude_dbm0(row->amplitude)};
  d.column = {column->hz, column_hz, amplitude_dbm0(column->amplitude)};
  return d;
}

}  // namespace tessic::diagnostics
