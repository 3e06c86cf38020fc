// The record-wave pipeline's block schedule (the three stages stepped side by
// side, the DTMF resonators and the AGC run ahead on copies) against the
// plain per-sample code: a tool on each kernel set beside one on the
// reference set (the tool's plain code), fed the same call. A sink that does something at one
// callback (throws, sends line events that reset the decoders or the AGC or
// change the line state, re-enters with a block, writes into the block,
// changes a stage's state behind its back) must leave both tools with the
// same blocks, sink calls, log records and state after every block.
#include "src/tool/vaxo_toolbox.h"

#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/recording_sink.h"
#include "tests/support/stage_state.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessic {
namespace {

using testing::sink_call;

std::vector<int16_t> noise(std::size_t n, uint32_t seed, int amplitude) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

std::vector<uint8_t> message() {
  return synth::mdmf_message().date_time("12240630").number("0123456789").name("SCHEDULE").bytes();
}

std::vector<int16_t> burst(synth::fsk_standard st, double dbm0, uint64_t seed) {
  synth::fsk_params p;
  p.standard = st;
  p.dbm0 = dbm0;
  p.snr_db = 30;
  p.lead_ms = 53;
  p.trail_ms = 90;
  p.seed = seed;
  p.random_phase = true;
  return synth::to_pcm(synth::fsk_caller_id(message(), {}, p));
}

// One part of the call: samples, the block sizes to cut them into, and a host
// event sent before the part.
struct part {
  std::vector<int16_t> pcm;
  uint32_t event = 0;  // 0: none
  bool odd_blocks = false;
};

std::vector<part> call() {
  const auto keys = synth::to_pcm(synth::dtmf_sequence("159#", {.dbm0 = -10}));
  return {
      {noise(1600, 1, 30)},
      {burst(synth::fsk_standard::bell202, -15, 2)},
      {keys},
      {noise(4000, 3, 4000), 0, true},
      {keys, TESSIC_EVENT_HOOK_OFF},
      {noise(2400, 4, 20000)},
      {std::vector<int16_t>(1600, 0), TESSIC_EVENT_HOOK_ON},
      {burst(synth::fsk_standard::v23, -30, 5), TESSIC_EVENT_RINGING},
      {keys},
  };
}

// What the sink does at the chosen callback; tool is the tool that called,
// block the block being processed.
using sink_action = std::function<void(CVaxoTool& tool, IVaxoTool& itf, int16_t* block, testing::recording_sink& sink)>;

struct action_case {
  const char* name;
  sink_action act;
};

const std::vector<action_case>& actions() {
  static const std::vector<action_case> table = {
      {"nothing", [](CVaxoTool&, IVaxoTool&, int16_t*, testing::recording_sink&) {}},
      {"throw", [](CVaxoTool&, IVaxoTool&, int16_t*, testing::recording_sink&) { throw std::runtime_error("sink"); }},
      {"ringing (resets caller ID and AGC)",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, testing::recording_sink&) { t.handle_line_event(TESSIC_EVENT_RINGING); }},
      {"ring cancel (resets caller ID)",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, testing::recording_sink&) { t.handle_line_event(TESSIC_EVENT_RING_CANCEL); }},
      {"hook off (line state, AGC reset)",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, testing::recording_sink&) { t.handle_line_event(TESSIC_EVENT_HOOK_OFF); }},
      {"plug-in that turns the AGC off",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, testing::recording_sink& s) {
         s.agc_answer = 1;
         t.handle_line_event(TESSIC_EVENT_PLUG_IN);
       }},
      {"plug-in whose AGC query throws",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, testing::recording_sink& s) {
         s.throw_agc = true;
         t.handle_line_event(TESSIC_EVENT_PLUG_IN);
       }},
      {"line reset and plug-out",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, testing::recording_sink&) {
         t.handle_line_event(TESSIC_EVENT_LINE_RESET);
         t.handle_line_event(TESSIC_EVENT_PLUG_OUT);
       }},
      {"nested block in the same buffer",
       [](CVaxoTool&, IVaxoTool& t, int16_t* b, testing::recording_sink&) { t.handle_record_wave(b, 320); }},
      {"nested block of its own",
       [](CVaxoTool&, IVaxoTool& t, int16_t*, testing::recording_sink&) {
         std::vector<int16_t> other = noise(160, 9, 9000);
         t.handle_record_wave(other.data(), 320);
       }},
      {"writes into the block",
       [](CVaxoTool&, IVaxoTool&, int16_t* b, testing::recording_sink&) {
         b[150] = static_cast<int16_t>(b[150] ^ 0x100);
         b[3] = 12000;
       }},
      {"changes the AGC's gain", [](CVaxoTool& t, IVaxoTool&, int16_t*, testing::recording_sink&) { t.agc.gain *= 1.5f; }},
      {"changes a DTMF resonator",
       [](CVaxoTool& t, IVaxoTool&, int16_t*, testing::recording_sink&) {
         t.goertzel_state[4][0] = 12345;
         t.goertzel_state[4][1] = -23456;
       }},
  };
  return table;
}

// The callback at which the sink acts: the nth call of a kind.
struct trigger {
  const char* name;
  sink_call::kind what;
  int nth;
};

std::vector<trigger> triggers() {
  const int bytes = static_cast<int>(message().size());  // bytes per message, type to checksum
  return {
      {"first carrier", sink_call::carrier, 1},  {"second carrier", sink_call::carrier, 2},
      {"second byte", sink_call::byte, 2},       {"last byte of the first message", sink_call::byte, bytes},
      {"first byte of the second", sink_call::byte, bytes + 1},
      {"first key", sink_call::dtmf, 1},         {"third key", sink_call::dtmf, 3},
  };
}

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
