// The record-wave pipeline's block schedule (the three stages stepped side by
// side, the DTMF resonators and the AGC run ahead on copies) against the
// plain per-sample code: a tool on each kernel set beside one on the
// reference set (the tool's plain code), fed the same call. A sink that does something at one
// callback (throws, sends line events that reset the decoders or the AGC or
// change the line state, re-enters with a block, writes into the block,
// changes a stage's state behind its back) must leave both tools with the
// same blocks, sink calls, log records and state after every block.
#include "src/tool/vaxo_toolbox.h"

#include "tests/support/disruptive_sinks.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/recording_sink.h"
#include "tests/support/stage_state.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tessic {
namespace {

using testing::action_case;
using testing::actions;
using testing::call;
using testing::noise;
using testing::part;
using testing::sink_call;
using testing::trigger;
using testing::triggers;

class BlockSchedule : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_private_profile("block-schedule"); }
};

// Feeds the call to a scheduled tool and a plain one whose sinks act alike
// at the trigger, comparing everything after every block.
void compare_tools(const kernel_table& set, const action_case& action, sink_call::kind what, int nth,
                   const std::string& label) {
  SCOPED_TRACE(label);
  testing::recording_sink sink[2];
  IVaxoTool* itf[2] = {create_tool_on(&sink[0], set), create_tool_on(&sink[1], *kernels_for(kernel_set::reference))};
  CVaxoTool* tool[2] = {static_cast<CVaxoTool*>(itf[0]), static_cast<CVaxoTool*>(itf[1])};
  int16_t* current[2] = {nullptr, nullptr};
  int seen[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    sink[k].hook = [&, k](const sink_call& c) {
      if (c.what != what || ++seen[k] != nth) return;
      action.act(*tool[k], *itf[k], current[k], sink[k]);
    };
  }
  std::mt19937 rng(7);
  const uint32_t odd_sizes[] = {320, 322, 321, 200, 2};
  int block_no = 0;
  for (const part& p : call()) {
    if (p.event != 0)
      for (IVaxoTool* t : itf) t->handle_line_event(p.event);
    for (std::size_t pos = 0; pos + 161 <= p.pcm.size();) {
      const uint32_t bytes = p.odd_blocks ? odd_sizes[rng() % std::size(odd_sizes)] : 320;
      std::vector<int16_t> blk[2];
      blk[0].assign(p.pcm.begin() + static_cast<std::ptrdiff_t>(pos), p.pcm.begin() + static_cast<std::ptrdiff_t>(pos + 161));
      blk[1] = blk[0];
      std::vector<std::string> logged[2];
      for (int k = 0; k < 2; ++k) {
        current[k] = blk[k].data();
        const std::size_t before = testing::log_size();
        itf[k]->handle_record_wave(blk[k].data(), bytes);
        if (testing::log_size() != before) logged[k] = testing::logged_funcs_since(before);
      }
      ASSERT_EQ(blk[0], blk[1]) << "block " << block_no;
      ASSERT_EQ(sink[0].calls, sink[1].calls) << "block " << block_no;
      ASSERT_EQ(logged[0], logged[1]) << "block " << block_no;
      ASSERT_TRUE(testing::same_cid_state(*tool[1], *tool[0])) << "block " << block_no;
      ASSERT_TRUE(testing::same_dtmf_state(*tool[1], *tool[0])) << "block " << block_no;
      ASSERT_TRUE(testing::same_agc_state(tool[1]->agc, tool[0]->agc)) << "block " << block_no;
      ASSERT_EQ(tool[0]->line_state, tool[1]->line_state) << "block " << block_no;
      ASSERT_EQ(tool[0]->agc_off, tool[1]->agc_off) << "block " << block_no;
      ASSERT_EQ(tool[0]->busy, tool[1]->busy) << "block " << block_no;
      pos += bytes / 2 == 0 ? 1 : bytes / 2;
      ++block_no;
    }
  }
  // The call reached every kind of callback, and the action ran.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_GE(seen[0], nth) << "the trigger was reached";
  for (IVaxoTool* t : itf) t->release();
}

TEST_F(BlockSchedule, EveryActionAtEveryCallbackMatchesThePlainCode) {
  for (const kernel_table* set : testing::offered_kernel_sets()) {
    if (set->set == kernel_set::reference) continue;
    for (const action_case& a : actions()) {
      for (const trigger& t : triggers()) {
        compare_tools(*set, a, t.what, t.nth, std::string(kernel_set_name(set->set)) + ": " + a.name + " at " + t.name);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace tessic
