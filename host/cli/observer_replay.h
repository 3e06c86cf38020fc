// The whole-file driver of an audio observer: hands a recording analysed at
// once to a line::audio_observer in the order a streaming line gives it (the
// audio in chunks, the stored audio a few blocks behind, each entry once the
// audio up to its end and the line's lag has gone by). It stands in for the
// streaming analysis until analyze runs on the line; then the line's own
// calls replace it.
#pragma once

#include "host/cli/file_analysis.h"
#include "host/line/audio_observer.h"

#include <cstdint>
#include <vector>

namespace tessic::cli {

void replay_to_observer(line::audio_observer& observer, const std::vector<int16_t>& recorded,
                        const std::vector<int16_t>& stored, const analysis_result& result);

}  // namespace tessic::cli
