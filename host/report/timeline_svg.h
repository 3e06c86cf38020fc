// The page's main drawing: one time axis under rows for the calls, the line
// events, the recording as recorded and after the AGC (RMS and peak level
// per pixel column in dBFS), the gain the AGC applied, the caller-ID bursts
// and the DTMF keys; on- and off-hook spans shaded behind. Labels are laid
// out for each zoom level the page offers, so that none overlaps another at
// any of them.
#pragma once

#include "host/report/call_audio.h"
#include "host/report/call_view.h"
#include "host/report/page_out.h"

#include <string>

namespace tessic::report {

struct timeline_geometry {
  static constexpr double kWidth = 1200.0;  // SVG units: CSS pixels at the default width
  static constexpr double kLeft = 96.0;     // plot area
  static constexpr double kRight = 1184.0;
  static constexpr std::size_t kColumns = 1088;  // one envelope column per pixel of the plot
  static constexpr double kFloorDb = -60.0;      // bottom of the level scale

  static constexpr int kZoomLevels = 9;           // zoom 1, 2, 4 ... 256

  double duration;  // seconds shown across the plot
  double x(double seconds) const { return kLeft + seconds / duration * (kRight - kLeft); }
};

// Width of a label in the page's label font (11 px monospace).
double label_width(const std::string& utf8);

// The <svg> element, handed to out in pieces as it is drawn; audio may be
// empty (then no outline is drawn).
void write_timeline_svg(const call_view& view, const call_audio& audio, const page_sink& out);

}  // namespace tessic::report
