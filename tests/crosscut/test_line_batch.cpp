// Several lines' blocks in one call (tessic_handle_record_waves, the line
// batch) against one handle_record_wave per line: lines with calls of their
// own (each starting at another part of the call, so that host events fall
// between different blocks and odd block sizes at different places), one
// line in four with the AGC switched off, lines that end early, and one
// line's sink doing one disruptive thing at one callback, to its own tool or
// to the next line's (line events, a write into the block, a changed AGC, a
// block or a batch sent from the sink). Both worlds must give every line the
// same blocks, the same sink calls in the same order across the lines, the
// same log records and the same state after every call, on every kernel set.
#include "src/tool/line_batch.h"

#include "src/tool/vaxo_toolbox.h"
#include "signals/dtmf_generator.h"
#include "signals/signal.h"
#include "tests/support/disruptive_sinks.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/recording_sink.h"
#include "tests/support/stage_state.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessic {
namespace {

using testing::sink_call;

// One line's input: blocks, each with the host events sent before it.
struct step {
  uint32_t event = 0;
  std::vector<int16_t> samples;
  uint32_t bytes = 320;
};

std::vector<step> line_steps(std::size_t line) {
  const std::vector<testing::part> parts = testing::call();
  std::mt19937 rng(static_cast<uint32_t>(line + 3));
  const uint32_t odd_sizes[] = {320, 322, 321, 200, 2};
  std::vector<step> steps;
  // Lines 6 and 7 end early: the batch then holds null entries.
  const std::size_t count = parts.size() - (line == 6 || line == 7 ? line - 4 : 0);
  for (std::size_t k = 0; k < count; ++k) {
    const testing::part& p = parts[(k + line) % parts.size()];
    uint32_t event = p.event;
    for (std::size_t pos = 0; pos + 161 <= p.pcm.size();) {
      step s;
      s.event = event;
      event = 0;
      // A line's first block is whole: the detector's work block holds
      // nothing defined before its first whole block.
      s.bytes = p.odd_blocks && !steps.empty() ? odd_sizes[rng() % std::size(odd_sizes)] : 320;
      s.samples.assign(p.pcm.begin() + static_cast<std::ptrdiff_t>(pos), p.pcm.begin() + static_cast<std::ptrdiff_t>(pos + 161));
      pos += s.bytes / 2 == 0 ? 1 : s.bytes / 2;
      steps.push_back(std::move(s));
    }
  }
  return steps;
}

// The lines of one world: tools, sinks, the block each line holds now, and
// every sink call of every line in the order they came.
struct world {
  explicit world(std::size_t lines, const kernel_table& set) : sink(lines), current(lines, nullptr) {
    for (std::size_t l = 0; l < lines; ++l) {
      itf.push_back(create_tool_on(&sink[l], set));
      tool.push_back(static_cast<CVaxoTool*>(itf.back()));
      if (l % 4 == 1) {  // the AGC off on this line
        sink[l].agc_answer = 1;
        itf[l]->handle_line_event(TESSIC_EVENT_PLUG_IN);
        sink[l].agc_answer = 0;
      }
    }
  }
  ~world() {
    for (IVaxoTool* t : itf) t->release();
  }
  world(const world&) = delete;
  world& operator=(const world&) = delete;

  std::vector<testing::recording_sink> sink;
  std::vector<IVaxoTool*> itf;
  std::vector<CVaxoTool*> tool;
  std::vector<int16_t*> current;
  std::vector<std::pair<std::size_t, sink_call>> order;
  bool batched = false;  // this world hands its blocks over in batches
};

// What the acting line's sink does: to its own tool (the block-schedule
// actions) or to the next line's.
using batch_action = std::function<void(world& w, std::size_t line)>;

struct batch_action_case {
  std::string name;
  batch_action act;
};

std::vector<batch_action_case> batch_actions() {
  std::vector<batch_action_case> table;
  for (const testing::action_case& a : testing::actions())
    table.push_back({a.name, [act = a.act](world& w, std::size_t l) { act(*w.tool[l], *w.itf[l], w.current[l], w.sink[l]); }});
  const auto next = [](const world& w, std::size_t l) { return (l + 1) % w.itf.size(); };
  table.push_back({"ringing on the next line", [=](world& w, std::size_t l) {
                     w.itf[next(w, l)]->handle_line_event(TESSIC_EVENT_RINGING);
                   }});
  // Back on hook: the next line's DTMF analysis then reads the block's
  // halves, which its copy off hook did not.
  table.push_back({"hook on for the next line", [=](world& w, std::size_t l) {
                     w.itf[next(w, l)]->handle_line_event(TESSIC_EVENT_HOOK_ON);
                   }});
  table.push_back({"writes into the next line's block", [=](world& w, std::size_t l) {
                     if (int16_t* b = w.current[next(w, l)]) b[7] = static_cast<int16_t>(b[7] ^ 0x40);
                   }});
  table.push_back({"changes the next line's AGC", [=](world& w, std::size_t l) {
                     w.tool[next(w, l)]->agc.out_power = 0.25f;
                   }});
  table.push_back({"a block for the next line", [=](world& w, std::size_t l) {
                     std::vector<int16_t> other = testing::noise(160, 11, 7000);
                     w.itf[next(w, l)]->handle_record_wave(other.data(), 320);
                   }});
  // A batch from the sink (or the same blocks one by one): the next line's
  // tool and its own, each with a block of its own.
  table.push_back({"a batch from the sink", [=](world& w, std::size_t l) {
                     std::vector<int16_t> b0 = testing::noise(160, 12, 9000), b1 = testing::noise(160, 13, 300);
                     IVaxoTool* tools[] = {w.itf[next(w, l)], w.itf[l], w.itf[next(w, l)]};
                     int16_t* blocks[] = {b0.data(), b1.data(), b1.data()};
                     const uint32_t bytes[] = {320, 320, 320};
                     if (w.batched)
                       line_batch::run(tools, blocks, bytes, 3);
                     else
                       for (int i = 0; i < 3; ++i) tools[i]->handle_record_wave(blocks[i], bytes[i]);
                   }});
  return table;
}

// The batch as a host reaches it: the export, or on Windows (where the DLL
// exports the factory alone) the library's batch itself.
void batch(IVaxoTool* const* tools, int16_t* const* blocks, const uint32_t* bytes, std::size_t count) {
#if defined(_WIN32)
  line_batch::run(tools, blocks, bytes, count);
#else
  tessic_handle_record_waves(tools, blocks, bytes, static_cast<uint32_t>(count));
#endif
}

class LineBatch : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_private_profile("line-batch"); }
};

// Feeds every line's call to both worlds, the acting line's sinks acting
// alike at the trigger, and compares everything after every round.
void compare_worlds(const kernel_table& set, std::size_t lines, const batch_action_case& action, std::size_t actor,
                    sink_call::kind what, int nth, const std::string& label) {
  SCOPED_TRACE(label);
  world w[2] = {world(lines, set), world(lines, set)};
  w[0].batched = true;
  int seen[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    for (std::size_t l = 0; l < lines; ++l) {
      w[k].sink[l].hook = [&, k, l](const sink_call& c) {
        w[k].order.emplace_back(l, c);
        if (l != actor || c.what != what || ++seen[k] != nth) return;
        action.act(w[k], l);
      };
    }
  }
  std::vector<std::vector<step>> steps;
  std::size_t rounds = 0;
  for (std::size_t l = 0; l < lines; ++l) {
    steps.push_back(line_steps(l));
    rounds = std::max(rounds, steps.back().size());
  }
  for (std::size_t r = 0; r < rounds; ++r) {
    std::vector<std::vector<int16_t>> blk[2];
    std::vector<std::string> logged[2];
    for (int k = 0; k < 2; ++k) {
      blk[k].resize(lines);
      for (std::size_t l = 0; l < lines; ++l) {
        w[k].current[l] = nullptr;
        if (r >= steps[l].size()) continue;
        if (steps[l][r].event != 0) w[k].itf[l]->handle_line_event(steps[l][r].event);
        blk[k][l] = steps[l][r].samples;
        w[k].current[l] = blk[k][l].data();
      }
      std::vector<IVaxoTool*> tools(lines, nullptr);
      std::vector<int16_t*> blocks(lines, nullptr);
      std::vector<uint32_t> bytes(lines, 0);
      for (std::size_t l = 0; l < lines; ++l) {
        if (r >= steps[l].size()) continue;  // this line has ended: a null entry
        tools[l] = w[k].itf[l];
        blocks[l] = blk[k][l].data();
        bytes[l] = steps[l][r].bytes;
      }
      const std::size_t before = testing::log_size();
      if (k == 0) {
        batch(tools.data(), blocks.data(), bytes.data(), lines);
      } else {
        for (std::size_t l = 0; l < lines; ++l)
          if (tools[l] != nullptr) tools[l]->handle_record_wave(blocks[l], bytes[l]);
      }
      if (testing::log_size() != before) logged[k] = testing::logged_funcs_since(before);
    }
    ASSERT_EQ(w[0].order, w[1].order) << "round " << r;
    ASSERT_EQ(logged[0], logged[1]) << "round " << r;
    for (std::size_t l = 0; l < lines; ++l) {
      SCOPED_TRACE(::testing::Message() << "round " << r << ", line " << l);
      ASSERT_EQ(blk[0][l], blk[1][l]);
      ASSERT_EQ(w[0].sink[l].calls, w[1].sink[l].calls);
      const CVaxoTool& a = *w[0].tool[l];
      const CVaxoTool& b = *w[1].tool[l];
      ASSERT_TRUE(testing::same_cid_state(b, a));
      ASSERT_TRUE(testing::same_dtmf_state(b, a));
      ASSERT_TRUE(testing::same_agc_state(b.agc, a.agc));
      ASSERT_EQ(a.line_state, b.line_state);
      ASSERT_EQ(a.agc_off, b.agc_off);
      ASSERT_EQ(a.busy, b.busy);
    }
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_GE(seen[0], nth) << "the trigger was reached";
}

// Under a sanitizer (tens of times slower) the active set alone, at every
// third callback: what the sanitizers look for does not depend on the set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(LineBatch, EveryActionAtEveryCallbackMatchesOneCallPerLine) {
  const std::vector<batch_action_case> table = batch_actions();
  constexpr std::size_t kLines = 9;
  std::size_t n = 0;
  std::vector<const kernel_table*> sets = testing::offered_kernel_sets();
  if (kSanitized) sets = {&active_kernels()};
  const std::vector<testing::trigger> all = testing::triggers();
  std::vector<testing::trigger> triggers;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!kSanitized || i % 3 == 0) triggers.push_back(all[i]);
  for (const kernel_table* set : sets) {
    for (const batch_action_case& a : table) {
      for (const testing::trigger& t : triggers) {
        // The actor moves from case to case: first, middle and last lines.
        const std::size_t actors[] = {0, 4, 8, 2, 5};
        const std::size_t actor = actors[n++ % std::size(actors)];
        compare_worlds(*set, kLines, a, actor, t.what, t.nth,
                       std::string(kernel_set_name(set->set)) + ": line " + std::to_string(actor) + " " + a.name +
                           " at " + t.name);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// More lines than one group of the batch, and lines that leave the lanes
// (other AGC parameters, a tool on another kernel set): still the same.
TEST_F(LineBatch, ManyLinesMixedSetsAndParameters) {
  const batch_action_case nothing = batch_actions().front();
  for (const kernel_table* set : kSanitized ? std::vector<const kernel_table*>{&active_kernels()} : testing::offered_kernel_sets()) {
    for (const std::size_t lines : {std::size_t{2}, std::size_t{3}, std::size_t{40}}) {
      compare_worlds(*set, lines, nothing, 0, sink_call::carrier, 1,
                     std::string(kernel_set_name(set->set)) + ": " + std::to_string(lines) + " lines");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Tools on every set in one batch, one with a changed output scale.
  const std::vector<const kernel_table*> sets = testing::offered_kernel_sets();
  constexpr std::size_t kLines = 12;
  testing::recording_sink sink[2][kLines];
  IVaxoTool* itf[2][kLines];
  for (int k = 0; k < 2; ++k)
    for (std::size_t l = 0; l < kLines; ++l) {
      itf[k][l] = create_tool_on(&sink[k][l], *sets[(l / 2) % sets.size()]);
      if (l == 5) static_cast<CVaxoTool*>(itf[k][l])->agc.out_scale = 0.25f;
    }
  const std::vector<int16_t> pcm = testing::noise(160 * 60, 21, 12000);
  for (std::size_t b = 0; b < 60; ++b) {
    std::vector<std::vector<int16_t>> blk[2];
    std::vector<int16_t*> blocks;
    std::vector<uint32_t> bytes(kLines, 320);
    for (int k = 0; k < 2; ++k)
      for (std::size_t l = 0; l < kLines; ++l)
        blk[k].emplace_back(pcm.begin() + static_cast<std::ptrdiff_t>(160 * ((b + 7 * l) % 60)),
                            pcm.begin() + static_cast<std::ptrdiff_t>(160 * ((b + 7 * l) % 60 + 1)));
    for (std::size_t l = 0; l < kLines; ++l) blocks.push_back(blk[0][l].data());
    batch(itf[0], blocks.data(), bytes.data(), kLines);
    for (std::size_t l = 0; l < kLines; ++l) itf[1][l]->handle_record_wave(blk[1][l].data(), 320);
    for (std::size_t l = 0; l < kLines; ++l) {
      ASSERT_EQ(blk[0][l], blk[1][l]) << "block " << b << ", line " << l;
      ASSERT_TRUE(testing::same_agc_state(static_cast<CVaxoTool*>(itf[1][l])->agc, static_cast<CVaxoTool*>(itf[0][l])->agc));
    }
  }
  for (int k = 0; k < 2; ++k)
    for (IVaxoTool* t : itf[k]) t->release();
}

// One round of whole blocks for both worlds' lines, line l taking samples
// [160 r, 160 r + 160) of signal(l): world 0 in one batch, world 1 one call
// per line. Returns each world's blocks as the tools left them.
template <class Signal>
std::vector<int16_t> feed_round(world (&w)[2], std::size_t lines, std::size_t r, Signal signal, int k) {
  std::vector<int16_t> blk(160 * lines);
  std::vector<int16_t*> blocks(lines);
  std::vector<IVaxoTool*> tools(lines);
  std::vector<uint32_t> bytes(lines, 320);
  for (std::size_t l = 0; l < lines; ++l) {
    const std::vector<int16_t>& src = signal(l);
    std::copy_n(&src[160 * r], 160, &blk[160 * l]);
    blocks[l] = &blk[160 * l];
    tools[l] = w[k].itf[l];
  }
  if (k == 0)
    batch(tools.data(), blocks.data(), bytes.data(), lines);
  else
    for (std::size_t l = 0; l < lines; ++l) tools[l]->handle_record_wave(blocks[l], bytes[l]);
  return blk;
}

// A line whose DTMF copy was taken off hook and that is back on hook at its
// turn (an earlier line's sink sent the event): its analysis then reads the
// block's halves (loud ones leave the pause count as it is), which the copy
// off hook did not. Line 1 holds a long key it has already reported; line 0
// reports its own key some blocks later and puts line 1 back on hook there.
TEST_F(LineBatch, BackOnHookBeforeTheDtmfTurn) {
  synth::dtmf_params long_key;
  long_key.tone_ms = 400.0;
  const std::vector<int16_t> held = synth::to_pcm(synth::dtmf_key('8', long_key));
  std::vector<int16_t> late(160 * 5, 0);
  const std::vector<int16_t> key = synth::to_pcm(synth::dtmf_key('3'));
  late.insert(late.end(), key.begin(), key.end());
  for (const kernel_table* set : testing::offered_kernel_sets()) {
    SCOPED_TRACE(kernel_set_name(set->set));
    constexpr std::size_t kLines = 4;
    world w[2] = {world(kLines, *set), world(kLines, *set)};
    for (int k = 0; k < 2; ++k) {
      for (std::size_t l = 0; l < kLines; ++l) {
        w[k].itf[l]->handle_line_event(TESSIC_EVENT_HOOK_OFF);
        w[k].sink[l].hook = [&, k, l](const sink_call& c) {
          if (l == 0 && c.what == sink_call::dtmf) w[k].itf[1]->handle_line_event(TESSIC_EVENT_HOOK_ON);
        };
      }
    }
    const std::size_t rounds = std::min(held.size(), late.size()) / 160;
    for (std::size_t r = 0; r < rounds; ++r) {
      const auto signal = [&](std::size_t l) -> const std::vector<int16_t>& { return l == 1 ? held : late; };
      const std::vector<int16_t> b0 = feed_round(w, kLines, r, signal, 0), b1 = feed_round(w, kLines, r, signal, 1);
      ASSERT_EQ(b0, b1) << "round " << r;
      for (std::size_t l = 0; l < kLines; ++l) {
        SCOPED_TRACE(::testing::Message() << "round " << r << ", line " << l);
        ASSERT_EQ(w[0].sink[l].calls, w[1].sink[l].calls);
        ASSERT_TRUE(testing::same_dtmf_state(*w[1].tool[l], *w[0].tool[l]));
        ASSERT_EQ(w[0].tool[l]->line_state, w[1].tool[l]->line_state);
      }
    }
    EXPECT_EQ(w[0].tool[1]->line_state, CVaxoTool::kOnHook) << "line 0 reported its key";
  }
}

// A sink of an earlier line that changes one of the fields the next line's
// caller-ID front half read when it ran ahead: that line's run must take
// the field as it is at its turn. Line 0 hears a key; the others a quiet
// line before a burst, so that every demodulated sample of the next line's
// block goes into the decoder's history (the DC offset is not fixed yet).
TEST_F(LineBatch, CallerIdFrontHalfInputsChangedBeforeTheTurn) {
  struct field_case {
    const char* name;
    void (*change)(CVaxoTool& t);
  };
  const field_case fields[] = {
      // Large changes, so that no truncation on the way hides them before
      // the block's end.
      {"level ring position", [](CVaxoTool& t) { t.norm_pos = (t.norm_pos + 16) & 31; }},
      {"level ring", [](CVaxoTool& t) { std::fill(std::begin(t.norm_ring), std::end(t.norm_ring), int16_t{30000}); }},
      {"band-pass delay line", [](CVaxoTool& t) { std::fill(std::begin(t.input_delay), std::end(t.input_delay), int16_t{-20000}); }},
      {"section delay line", [](CVaxoTool& t) { std::fill(std::begin(t.disc_delay), std::end(t.disc_delay), int16_t{25000}); }},
      {"band-pass coefficients", [](CVaxoTool& t) { std::fill(std::begin(t.input_coefs), std::end(t.input_coefs), int16_t{9000}); }},
      {"section coefficients", [](CVaxoTool& t) { t.disc_coefs[3] = static_cast<int16_t>(-t.disc_coefs[3]); t.disc_coefs[4] = 12000; }},
  };
  std::vector<int16_t> pcm = testing::noise(800, 21, 30);
  const std::vector<int16_t> b = testing::burst(synth::fsk_standard::bell202, -15, 2);
  pcm.insert(pcm.end(), b.begin(), b.end());
  std::vector<int16_t> keyed(320, 0);  // pause blocks arm the detector
  const std::vector<int16_t> key = synth::to_pcm(synth::dtmf_key('5'));
  keyed.insert(keyed.end(), key.begin(), key.end());
  keyed.resize(pcm.size(), 0);
  for (const kernel_table* set : testing::offered_kernel_sets()) {
    for (const field_case& f : fields) {
      SCOPED_TRACE(::testing::Message() << kernel_set_name(set->set) << ": " << f.name);
      constexpr std::size_t kLines = 4;
      world w[2] = {world(kLines, *set), world(kLines, *set)};
      bool changed[2] = {false, false};
      for (int k = 0; k < 2; ++k)
        w[k].sink[0].hook = [&, k](const sink_call& c) {
          if (c.what != sink_call::dtmf || changed[k]) return;
          changed[k] = true;
          f.change(*w[k].tool[1]);
        };
      for (std::size_t r = 0; r < pcm.size() / 160; ++r) {
        const auto signal = [&](std::size_t l) -> const std::vector<int16_t>& { return l == 0 ? keyed : pcm; };
        const std::vector<int16_t> b0 = feed_round(w, kLines, r, signal, 0), b1 = feed_round(w, kLines, r, signal, 1);
        ASSERT_EQ(b0, b1) << "round " << r;
        for (std::size_t l = 0; l < kLines; ++l) {
          SCOPED_TRACE(::testing::Message() << "round " << r << ", line " << l);
          ASSERT_EQ(w[0].sink[l].calls, w[1].sink[l].calls);
          ASSERT_TRUE(testing::same_cid_state(*w[1].tool[l], *w[0].tool[l]));
        }
      }
      EXPECT_TRUE(changed[0]) << "line 0 heard its key";
    }
  }
}

// Line events from another thread while the batch runs: each tool
// serialises them with its copy and its turn (the thread sanitizer's case).
TEST_F(LineBatch, LineEventsFromAnotherThread) {
  constexpr std::size_t kLines = 6;
  testing::recording_sink sink[kLines];
  IVaxoTool* itf[kLines];
  for (std::size_t l = 0; l < kLines; ++l) itf[l] = create_tessic_vtool(&sink[l], 0);
  std::atomic<bool> done{false};
  std::thread events([&] {
    const uint32_t codes[] = {TESSIC_EVENT_RINGING, TESSIC_EVENT_HOOK_OFF, TESSIC_EVENT_HOOK_ON, TESSIC_EVENT_PLUG_IN};
    for (uint32_t i = 0; !done.load(); ++i) {
      itf[i % kLines]->handle_line_event(codes[i % std::size(codes)]);
      std::this_thread::yield();
    }
  });
  const std::vector<int16_t> pcm = testing::noise(160 * 50, 31, 8000);
  for (std::size_t r = 0; r < 400; ++r) {
    std::vector<int16_t> blk(kLines * 160);
    int16_t* blocks[kLines];
    uint32_t bytes[kLines];
    for (std::size_t l = 0; l < kLines; ++l) {
      std::copy_n(&pcm[160 * ((r + l) % 50)], 160, &blk[160 * l]);
      blocks[l] = &blk[160 * l];
      bytes[l] = 320;
    }
    batch(itf, blocks, bytes, kLines);
  }
  done = true;
  events.join();
  for (IVaxoTool* t : itf) EXPECT_EQ(t->release(), 0);
}

// A batch with null arrays, null tools and null blocks does nothing harmful.
TEST_F(LineBatch, NullEntries) {
  batch(nullptr, nullptr, nullptr, 5);
  testing::recording_sink sink;
  IVaxoTool* t = create_tessic_vtool(&sink, 0);
  int16_t block[160] = {};
  IVaxoTool* tools[] = {nullptr, t, t};
  int16_t* blocks[] = {block, nullptr, block};
  const uint32_t bytes[] = {320, 320, 320};
  batch(tools, blocks, bytes, 3);
  batch(tools, blocks, bytes, 0);
  EXPECT_EQ(t->ref_count(), 1);
  t->release();
}

}  // namespace
}  // namespace tessic
