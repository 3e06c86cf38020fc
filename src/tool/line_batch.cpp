/*
 * Runs the record blocks of several lines, in groups of up to kGroup, each group in two passes.
 * The first pass copies what qualifying lines' stages read and steps those copies together, stage
 * by stage. The second hands every block to its own tool in the caller's order, with the line's
 * copies if a stage of it still counts as run ahead. The on flags in stages_ahead link the passes:
 * clearing one makes the tool compute that stage itself.
 */
#include "src/tool/line_batch.h"

#include "src/tool/stages_ahead.h"
#include "src/tool/vaxo_toolbox.h"

namespace tessic {

// The answer depends on the build as well as the set: outside x86-64 no line is copied and run()
// only forwards the blocks.
bool line_batch::lanes_offered(const kernel_table& kernels) noexcept {
#if defined(__x86_64__) || defined(_M_X64)
  return kernels.set != kernel_set::reference;
#else
  (void)kernels;
  return false;
#endif
}

// No tool's lock is held between the passes. A tool listed twice in a group is copied twice before
// its first block runs, so the second copy counts only where the state still matches at its turn.
void line_batch::run(IVaxoTool* const* tools, int16_t* const* blocks, const uint32_t* byte_counts, std::size_t count) {
  if (tools == nullptr || blocks == nullptr || byte_counts == nullptr) return;
  for (std::size_t first = 0; first < count; first += kGroup) {
    // With 18 lines the groups are 16 and 2; the second is below kMinLanes, so nothing in it is
    // copied.
    const std::size_t m = count - first < kGroup ? count - first : kGroup;
    IVaxoTool* const* const t = tools + first;
    int16_t* const* const b = blocks + first;
    const uint32_t* const bytes = byte_counts + first;

    stages_ahead ahead[kGroup];
    CVaxoTool* tool[kGroup];
    bool copied[kGroup];
    // The AGC lanes take the lines of the first line's kernel set and AGC
    // parameters that qualify, the DTMF lanes the lines of the first copied
    // line's kernel set.
    const kernel_table* set = nullptr;
    const kernel_table* dtmf_set = nullptr;
    const voice_agc* params = nullptr;
    double fresh = 0.0;
    std::size_t lanes = 0, dtmf_lanes = 0;
    for (std::size_t j = 0; j < m; ++j) {
      tool[j] = t[j] != nullptr ? dynamic_cast<CVaxoTool*>(t[j]) : nullptr;
      copied[j] = m >= kMinLanes && tool[j] != nullptr && lanes_offered(tool[j]->kernels()) &&
                  tool[j]->copy_ahead(b[j], bytes[j], ahead[j]);
      if (!copied[j]) continue;
      if (dtmf_set == nullptr) dtmf_set = &tool[j]->kernels();
      // Sets are compared by address. With sets A, A, B, B, B the first line picks A, two lanes
      // remain, and no resonators run ahead.
      if (&tool[j]->kernels() == dtmf_set)
        ++dtmf_lanes;
      else
        ahead[j].dtmf_on = false;
      if (!ahead[j].agc_on) continue;
      if (set == nullptr) {
        set = &tool[j]->kernels();
        params = &ahead[j].before;
        (void)params->lanes_apply(fresh);
      }
      if (&tool[j]->kernels() == set && ahead[j].before.same_parameters(*params))
        ++lanes;
      else
        ahead[j].agc_on = false;
    }
    if (lanes >= kMinLanes) {
      voice_agc* agcs[kGroup];
      int16_t* levelled[kGroup];
      std::size_t k = 0;
      for (std::size_t j = 0; j < m; ++j) {
        if (!copied[j] || !ahead[j].agc_on) continue;
        // Only the after copy is levelled; before must stay as it was for agc_matches.
        agcs[k] = &ahead[j].after;
        levelled[k++] = ahead[j].levelled;
      }
      set->agc_level_lines(agcs, levelled, k, stages_ahead::kLength, fresh);
    } else {
      for (std::size_t j = 0; j < m; ++j) ahead[j].agc_on = false;
    }
    if (dtmf_lanes >= kMinLanes) {
      int16_t(*states[kGroup])[8][2];
      const int16_t(*coefs[kGroup])[8];
      const int16_t* work[kGroup];
      std::size_t k = 0;
      for (std::size_t j = 0; j < m; ++j) {
        if (!copied[j] || !ahead[j].dtmf_on) continue;
        states[k] = &ahead[j].dtmf_state;
        coefs[k] = &ahead[j].dtmf_coefs;
        work[k++] = ahead[j].work;
      }
      dtmf_set->resonators8_lines(states, coefs, work, k, stages_ahead::kLength);
    } else {
      for (std::size_t j = 0; j < m; ++j) ahead[j].dtmf_on = false;
    }
    // The caller-ID feedback (scalar chains, interleaved: no kernel set).
    std::size_t cid_lines = 0;
    for (std::size_t j = 0; j < m; ++j) cid_lines += copied[j] && ahead[j].cid_on ? 1 : 0;
    if (cid_lines >= kMinLanes) {
      cid_run::front_result* runs[kGroup];
      const int16_t(*coefs[kGroup])[5];
      std::size_t k = 0;
      for (std::size_t j = 0; j < m; ++j) {
        if (!copied[j] || !ahead[j].cid_on) continue;
        runs[k] = &ahead[j].cid_front;
        coefs[k++] = &ahead[j].cid_disc_coefs;
      }
      cid_run::feedback_lines(runs, coefs, k, stages_ahead::kLength);
    } else {
      for (std::size_t j = 0; j < m; ++j) ahead[j].cid_on = false;
    }
    // A line left with no stage run ahead passes null, which spares its tool the comparisons.
    for (std::size_t j = 0; j < m; ++j)
      copied[j] = copied[j] && (ahead[j].agc_on || ahead[j].dtmf_on || ahead[j].cid_on);
    // Sinks are called from here on, so all copying has to be finished by now.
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
