/*
 * Collects page text in a buffer that flush() hands to the sink and empties.
 */
#include "host/report/page_out.h"

namespace tessic::report {

// Less than kPiece held plus less than kPiece appended fits without reallocating.
page_out::page_out(const page_sink& sink) : sink_(sink) { held_.reserve(2 * kPiece); }

void page_out::flush() {
  if (held_.empty()) return;
  sink_(held_);
  held_.clear();
}

}  // namespace tessic::report
