// Measured values in the JSON lines: two decimals, enough for the
// diagnostics' accuracy and short enough to read.
#pragma once

#include <cmath>

namespace tessic::line {

// Two decimals; a value that rounds to zero is +0 (no "-0.00").
inline double round2(double v) {
  const double r = std::round(v * 100.0) / 100.0;
  return r == 0.0 ? 0.0 : r;
}

}  // namespace tessic::line
