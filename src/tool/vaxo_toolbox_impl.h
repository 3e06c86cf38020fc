// The tool's caller-ID callbacks, inline: the decoder calls them from inside
// decode_sample and reset. Each reaches the host inside two logged regions
// (inner: the host call, outer: the body), so a throwing sink leaves two
// records here before the exception goes on into the decoder's caller. On
// 32-bit Windows a structured exception raised in the sink becomes a C++
// exception at the call (src/platform/seh_guard.h) and takes the same path.
#pragma once

#include "src/diag/logged_region.h"
#include "src/platform/seh_guard.h"
#include "src/tool/vaxo_toolbox.h"

namespace tessic {

inline void CVaxoTool::OnFoundCarrier(int32_t /*run*/) {
  TESSIC_LOGGED("CVaxoTool::OnFoundCarrier", {
    TESSIC_LOGGED("CVaxoTool::OnFoundCarrier", {
      if (sink != nullptr) platform::seh_guarded([&] { sink->on_cid_carrier(); });
    });
  });
}

inline void CVaxoTool::OnCidData(uint8_t value) {
  TESSIC_LOGGED("CVaxoTool::OnCidData", {
    TESSIC_LOGGED("CVaxoTool::OnCidData", {
      if (sink != nullptr) platform::seh_guarded([&] { sink->on_cid_byte(static_cast<uint32_t>(value)); });
    });
  });
}

inline void CVaxoTool::OnLowPassMark(int16_t /*offset*/) {
  TESSIC_LOGGED("CVaxoTool::OnLowPassMark", {});
}

inline void CVaxoTool::OnCidReset() {
  TESSIC_LOGGED("CVaxoTool::OnCidReset", {});
}

}  // namespace tessic
