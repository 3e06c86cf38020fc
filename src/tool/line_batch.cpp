#include "src/tool/line_batch.h"

#include "src/tool/agc_ahead.h"
#include "src/tool/vaxo_toolbox.h"

namespace tessic {

bool line_batch::lanes_offered(const kernel_table& kernels) noexcept {
#if defined(__x86_64__) || defined(_M_X64)
  return kernels.set != kernel_set::reference;
#else
  (void)kernels;
  return false;
#endif
}

void line_batch::run(IVaxoTool* const* tools, int16_t* const* blocks, const uint32_t* byte_counts, std::size_t count) {
  if (tools == nullptr || blocks == nullptr || byte_counts == nullptr) return;
  for (std::size_t first = 0; first < count; first += kGroup) {
    const std::size_t m = count - first < kGroup ? count - first : kGroup;
    IVaxoTool* const* const t = tools + first;
    int16_t* const* const b = blocks + first;
    const uint32_t* const bytes = byte_counts + first;

    agc_ahead ahead[kGroup];
    CVaxoTool* tool[kGroup];
    bool copied[kGroup];
    // The lanes take the lines of the first qualifying line's kernel set and
    // AGC parameters.
    const kernel_table* set = nullptr;
    const voice_agc* params = nullptr;
    double fresh = 0.0;
    std::size_t lanes = 0;
    for (std::size_t j = 0; j < m; ++j) {
      tool[j] = t[j] != nullptr ? dynamic_cast<CVaxoTool*>(t[j]) : nullptr;
      copied[j] = m >= kMinLanes && tool[j] != nullptr && lanes_offered(tool[j]->kernels()) &&
                  tool[j]->copy_for_agc_ahead(b[j], bytes[j], ahead[j]);
      if (!copied[j]) continue;
      if (set == nullptr) {
        set = &tool[j]->kernels();
        params = &ahead[j].before;
        (void)params->lanes_apply(fresh);
      }
      if (&tool[j]->kernels() == set && ahead[j].before.same_parameters(*params))
        ++lanes;
      else
        copied[j] = false;
    }
    if (lanes >= kMinLanes) {
      voice_agc* agcs[kGroup];
      int16_t* levelled[kGroup];
      std::size_t k = 0;
      for (std::size_t j = 0; j < m; ++j) {
        if (!copied[j]) continue;
        agcs[k] = &ahead[j].after;
        levelled[k++] = ahead[j].levelled;
      }
      set->agc_level_lines(agcs, levelled, k, agc_ahead::kLength, fresh);
    } else {
      for (std::size_t j = 0; j < m; ++j) copied[j] = false;
    }
    for (std::size_t j = 0; j < m; ++j) {
      if (tool[j] != nullptr)
        tool[j]->record_wave(b[j], bytes[j], copied[j] ? &ahead[j] : nullptr);
      else if (t[j] != nullptr)
        t[j]->handle_record_wave(b[j], bytes[j]);
    }
  }
}

}  // namespace tessic

#if !defined(_WIN32)
extern "C" TESSIC_EXPORT void tessic_handle_record_waves(IVaxoTool* const* tools, int16_t* const* blocks,
                                                         const uint32_t* byte_counts, uint32_t count) {
  tessic::line_batch::run(tools, blocks, byte_counts, count);
}
#endif
