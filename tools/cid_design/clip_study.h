// Where a clipped burst's loss comes from: bursts generated above full scale
// are clipped and decoded as the corpus has them, and again with chosen
// harmonics of the clipping taken out.
//
// Clipping a tone of phase phi gives clip(A sin phi) = sum over odd k of
// b_k sin(k phi), exactly, for every sample, so a harmonic can be removed
// from the clipped samples without touching the rest. At 8 kHz the
// harmonics above 4 kHz fold back into the band (for V.23 the space's third,
// 6300 Hz, lands on 1700 Hz, its seventh on 1300 Hz, the mark's fifth on
// 1500 Hz). Removing all of them gives the burst a band-limited clip would
// give.
#pragma once

#include "tools/cid_design/design.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessic::cid_design {

struct clip_study_options {
  int messages = 400;      // per standard and variant
  double overdrive_db = 10.0;
  double snr_db = 30.0;
  unsigned threads = 4;
  uint64_t seed = 1;
};

// Prints the study's tables (markdown) for the given tables.
void clip_study(const tables& t, const clip_study_options& o);

}  // namespace tessic::cid_design
