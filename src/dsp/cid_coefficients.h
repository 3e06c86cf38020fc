// The caller-ID front end's three coefficient sets, in Q15. The values are
// produced by tools/cid_design (see docs/cid_design.md); one set receives
// Bell 202 and V.23 alike.
#pragma once

#include <cstdint>

namespace tessic {

// 31-tap input band-pass, index 0 applied to the newest sample.
extern const int16_t kCidInputCoefs[31];
// Discriminator section: b0, b1, b2 (current and two previous inputs), a1, a2
// (two previous outputs; the feedback signs are carried by the values).
extern const int16_t kCidDiscCoefs[5];
// 15-tap low-pass, index 0 applied to the newest sample.
extern const int16_t kCidLowpassCoefs[15];

}  // namespace tessic
