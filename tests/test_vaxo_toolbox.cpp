// The tool object end to end: construction, line events, the record-wave
// pipeline, the host calls and the exception records they produce.
#include "src/tool/vaxo_toolbox.h"

#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "tests/support/recording_sink.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace tessic {
namespace {

using testing::recording_sink;
using testing::sink_call;
using synth::to_pcm;

// Each test gets its own settings file and may look directly at the tool's fields. Tools made
// through make() belong to the fixture, which drops their one reference at the end, so a test must
// not release them itself.
class ToolTest : public ::testing::Test {
 protected:
  // The profile has to be in place before a tool is made, because construction reads the setting
  // and may write it.
  void SetUp() override { profile = testing::use_private_profile("tool"); }

  // The tool as the factory makes it, seen as its implementation class.
  CVaxoTool* make(IVaxoToolSink* s, int32_t flags = 0) {
    IVaxoTool* t = create_tessic_vtool(s, flags);
    tools.push_back(t);
    return static_cast<CVaxoTool*>(t);
  }
  void TearDown() override {
    // The sinks are locals of the test body and are already destroyed here, so the final release
    // must not call back into them.
    for (IVaxoTool* t : tools) t->release();
  }

  // Feeds a signal in 160-sample blocks (the last one zero-padded); returns
  // the levelled output.
  static std::vector<int16_t> feed(IVaxoTool* t, const std::vector<int16_t>& pcm) {
    std::vector<int16_t> out;
    for (std::size_t i = 0; i < pcm.size(); i += 160) {
      int16_t block[160] = {};
      // Only the remaining samples are copied and the rest of the block stays zero. 200 samples
      // become two blocks, the second with 40 samples and 120 zeros, so the output has 320.
      std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(i), std::min<std::size_t>(160, pcm.size() - i), block);
      // The tool levels the block in place, which is why it gets a copy and the caller's signal
      // stays as it was.
      t->handle_record_wave(block, sizeof block);
      out.insert(out.end(), block, block + 160);
    }
    return out;
  }

  static std::vector<int16_t> mdmf_burst(synth::fsk_standard s, std::vector<uint8_t>* msg_out = nullptr) {
    // The bytes handed out through msg_out are the ones that were modulated, so a test can compare
    // them with what the sink receives.
    const auto msg = synth::mdmf_message().date_time("12221830").number("0123456789").name("TESSIC TEST").bytes();
    if (msg_out) *msg_out = msg;
    synth::fsk_params p;
    p.standard = s;
    p.dbm0 = -15;
    p.lead_ms = 100;
    p.trail_ms = 200;
    return to_pcm(synth::fsk_caller_id(msg, {}, p));
  }

  // The write position alone cannot tell a reset decoder from a used one: a full block of 160
  // samples goes round the 32-entry ring five times and ends at 0 again. The ring contents and the
  // other fields make the difference visible.
  static bool decoder_is_reset(const CVaxoTool& t) {
    return t.norm_pos == 0 && t.alt_count == 0 && !t.seizure_found && t.lowpass_history.size() == 0 &&
           std::all_of(std::begin(t.norm_ring), std::end(t.norm_ring), [](int16_t v) { return v == 2056; });
  }
  // Exact comparison works because 1 and 0 are stored exactly in a float.
  static bool agc_is_reset(const CVaxoTool& t) { return t.agc.gain == 1.0f && t.agc.in_power == 0.0f && t.agc.out_power == 0.0f; }

  std::filesystem::path profile;
  std::vector<IVaxoTool*> tools;
};

// The same seed gives the same 160 samples, so two tools can be fed identical blocks from separate
// calls.
std::vector<int16_t> noise_block(uint64_t seed, double dbm0 = -20) { return to_pcm(synth::white_noise(160, dbm0, seed)); }

TEST_F(ToolTest, FactoryStartsIdleWithAgcOnAndReferenceCounts) {
  recording_sink s;
  // Made without make(), since this test takes the count down to 0 itself and TearDown would
  // otherwise release a deleted tool.
  IVaxoTool* t = create_tessic_vtool(&s, 0);
  auto* tool = static_cast<CVaxoTool*>(t);
  EXPECT_EQ(t->ref_count(), 1);
  EXPECT_EQ(tool->line_state, 0);
  EXPECT_EQ(tool->agc_off, 0);
  EXPECT_EQ(tool->busy, 0);
  EXPECT_TRUE(decoder_is_reset(*tool));
  EXPECT_EQ(t->add_ref(), 2);
  EXPECT_EQ(t->release(), 1);
  EXPECT_EQ(t->release(), 0);
}

TEST_F(ToolTest, ConstructionWritesTheDefaultSettingBack) {
  // With the file gone, the constructor has no stored value to read and must fall back to the
  // default. The file then holds 2500 where the field holds 8192, so the two are on different
  // scales.
  std::filesystem::remove(profile);
  recording_sink s;
  CVaxoTool* t = make(&s);
  EXPECT_EQ(t->thr_rowrel, 8192);
  EXPECT_NE(testing::read_file(profile).find("2500"), std::string::npos);
}

TEST_F(ToolTest, IdleToolLevelsABlockAtOnce) {
  recording_sink s;
  CVaxoTool* t = make(&s);
  auto block = noise_block(1);
  const auto raw = block;
  t->handle_record_wave(block.data(), 320);
  EXPECT_NE(block, raw);
  EXPECT_FALSE(decoder_is_reset(*t));  // the caller-ID decoder took the samples
  // A fresh AGC run over the raw samples must agree sample for sample. This also shows that the
  // caller-ID and DTMF stages leave the block unaltered before it is levelled.
  voice_agc ref;
  for (std::size_t i = 0; i < 160; ++i) EXPECT_EQ(block[i], ref.process_sample(raw[i])) << i;
}

TEST_F(ToolTest, FlagsChangeNothing) {
  recording_sink a, b;
  CVaxoTool* ta = make(&a, 0);
  CVaxoTool* tb = make(&b, 0x7FFFFFFF);
  std::vector<uint8_t> msg;
  auto pcm = mdmf_burst(synth::fsk_standard::bell202, &msg);
  EXPECT_EQ(feed(ta, pcm), feed(tb, pcm));
  EXPECT_EQ(a.calls, b.calls);
  // Two silent sinks would also compare equal, so the burst must have produced calls.
  EXPECT_FALSE(a.calls.empty());
}

TEST_F(ToolTest, UnknownEventCodesChangeNothing) {
  for (uint32_t code : {0u, 8u, 0xFFFFFFFFu}) {
    recording_sink s, ref_sink;
    CVaxoTool* t = make(&s);
    // Both tools get the same event and audio, and only t gets the unknown code. Any effect on the
    // AGC would show up as a difference in the next levelled block.
    CVaxoTool* ref = make(&ref_sink);
    t->handle_line_event(TESSIC_EVENT_RINGING);
    ref->handle_line_event(TESSIC_EVENT_RINGING);
    auto block = noise_block(2);
    feed(t, block);
    feed(ref, block);
    t->handle_line_event(code);
    EXPECT_EQ(t->line_state, 1) << code;
    EXPECT_EQ(feed(t, noise_block(3)), feed(ref, noise_block(3))) << code;
    EXPECT_EQ(t->norm_pos, ref->norm_pos);
  }
}

// Which parts each event resets, from a tool that has run for a while.
TEST_F(ToolTest, EventTable) {
  // The two flags say whether the part must be back in its starting state after the event. False
  // means that it must have kept its state, not that either is allowed.
  struct Case {
    uint32_t code;
    int32_t state_after;
    bool cid_reset, agc_reset;
  };
  // The table's finer distinctions matter: ring cancel restarts the decoder but keeps the AGC,
  // while hook on, plug out and line reset change the line state and keep both.
  const Case cases[] = {
      {TESSIC_EVENT_PLUG_IN, 0, true, true},      {TESSIC_EVENT_PLUG_OUT, 0, false, false},
      {TESSIC_EVENT_LINE_RESET, 0, false, false}, {TESSIC_EVENT_RINGING, 1, true, true},
      {TESSIC_EVENT_HOOK_OFF, 2, true, true},     {TESSIC_EVENT_HOOK_ON, 3, false, false},
      {TESSIC_EVENT_RING_CANCEL, 0, true, false},
  };
  for (const auto& c : cases) {
    recording_sink s;
    CVaxoTool* t = make(&s);
    // Set directly rather than by a ringing event, so the state differs from most expected results
    // without an event being handled first.
    t->line_state = 1;
    feed(t, noise_block(4, -10));
    // Both parts must have moved away from their starting state, or the comparisons below could
    // not tell a reset from no reset.
    ASSERT_FALSE(decoder_is_reset(*t));
    ASSERT_FALSE(agc_is_reset(*t));
    t->handle_line_event(c.code);
    EXPECT_EQ(t->line_state, c.state_after) << c.code;
    EXPECT_EQ(decoder_is_reset(*t), c.cid_reset) << c.code;
    EXPECT_EQ(agc_is_reset(*t), c.agc_reset) << c.code;
    EXPECT_EQ(t->busy, 0) << c.code;
    // Plug-in is the one event that asks the host about the AGC.
    EXPECT_EQ(s.agc_queries.load(), c.code == TESSIC_EVENT_PLUG_IN ? 1 : 0) << c.code;
  }
}

TEST_F(ToolTest, AgcDisabledUntilAPlugInAnswersZero) {
  recording_sink s;
  CVaxoTool* t = make(&s);
  // A nonzero answer turns levelling off, and it is only asked for at plug-in.
  s.agc_answer = 1;
  t->handle_line_event(TESSIC_EVENT_PLUG_IN);
  EXPECT_EQ(t->agc_off, 1);
  auto block = noise_block(5);
  const auto raw = block;
  t->handle_record_wave(block.data(), 320);
  EXPECT_EQ(block, raw);
  t->handle_line_event(TESSIC_EVENT_RINGING);  // other events keep the answer
  t->handle_record_wave(block.data(), 320);
  EXPECT_EQ(block, raw);
  s.agc_answer = 0;
  t->handle_line_event(TESSIC_EVENT_PLUG_IN);
  t->handle_record_wave(block.data(), 320);
  EXPECT_NE(block, raw);
}

TEST_F(ToolTest, NullSinkSkipsTheQueryAndReportsNothing) {
  CVaxoTool* t = make(nullptr);
  // Set to the value that differs from a new tool's, so a plug-in that cleared it without asking
  // would be noticed.
  t->agc_off = 1;
  t->handle_line_event(TESSIC_EVENT_PLUG_IN);
  EXPECT_EQ(t->agc_off, 1);  // no query: the previous answer stands
  t->agc_off = 0;
  // The burst, and the key after hook off, lead the tool to the places where it would notify a
  // sink. Getting through them without a crash is the check.
  feed(t, mdmf_burst(synth::fsk_standard::bell202));
  t->handle_line_event(TESSIC_EVENT_HOOK_OFF);
  feed(t, to_pcm(synth::silence(800)));
  feed(t, to_pcm(synth::dtmf_sequence("5")));
}

TEST_F(ToolTest, PlugInReadsTheSettingTwiceAndWritesTheDefaultOnce) {
  recording_sink s;
  CVaxoTool* t = make(&s);
  std::filesystem::remove(profile);
  // A value that is not the default shows that plug-in really loads the setting again.
  t->thr_rowrel = 1;
  t->handle_line_event(TESSIC_EVENT_PLUG_IN);
  EXPECT_EQ(t->thr_rowrel, 8192);
  const std::string text = testing::read_file(profile);
  // A default written a second time as another line would bring the count to 3.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;  // [device] and one key line
  EXPECT_NE(text.find("dtmf_thr_rowrel"), std::string::npos);
}

TEST_F(ToolTest, OffHookStopsCallerIdAndArmsDtmfByPauses) {
  recording_sink s;
  CVaxoTool* t = make(&s);
  t->handle_line_event(TESSIC_EVENT_HOOK_OFF);
  // The same burst gives a carrier and bytes while ringing, so an untouched decoder here means
  // that the off-hook state kept the samples from it.
  feed(t, mdmf_burst(synth::fsk_standard::bell202));
  EXPECT_TRUE(decoder_is_reset(*t));
  EXPECT_EQ(s.count(sink_call::carrier), 0);
  // Off hook the detector arms only after two pause blocks (on hook a quiet
  // first half arms it at once).
  t->handle_line_event(TESSIC_EVENT_HOOK_OFF);
  // Clears what the burst left in the detector, so the pause count starts from zero while the tool
  // stays off hook.
  t->init();
  auto zero = to_pcm(synth::silence(160));
  feed(t, zero);
  EXPECT_EQ(t->pause_count, 1);
  feed(t, zero);
  EXPECT_EQ(t->pause_count, 2);
  t->handle_line_event(TESSIC_EVENT_HOOK_ON);
  t->init();
  feed(t, zero);
  // On hook, a single quiet block takes the count straight to 2, the value that needs two blocks
  // off hook.
  EXPECT_EQ(t->pause_count, 2);
}

TEST_F(ToolTest, DtmfKeyReachesTheHostBeforeItsBlockIsLevelled) {
  recording_sink s;
  CVaxoTool* t = make(&s);
  t->handle_line_event(TESSIC_EVENT_HOOK_OFF);
  // Three blocks of silence, more than the two pause blocks the detector needs off hook before it
  // accepts a key.
  auto pcm = to_pcm(synth::silence(480));
  const auto key = to_pcm(synth::dtmf_key('7', {.dbm0 = -10, .tone_ms = 80, .pause_ms = 80}));
  pcm.insert(pcm.end(), key.begin(), key.end());
  std::vector<int16_t> seen_block, raw_block;
  int16_t block[160];
  s.hook = [&](const sink_call& c) {
    // The tool works directly on this buffer, so copying it during the callback shows whether
    // levelling had already begun. The buffer is declared outside the loop so that the hook can
    // reach it.
    if (c.what == sink_call::dtmf) seen_block.assign(block, block + 160);
  };
  for (std::size_t i = 0; i + 160 <= pcm.size(); i += 160) {
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(i), 160, block);
    const std::vector<int16_t> raw(block, block + 160);
    t->handle_record_wave(block, 320);
    // Taken only once, for the block during which the key was reported, so both copies describe
    // the same block.
    if (!seen_block.empty() && raw_block.empty()) {
      raw_block = raw;
      EXPECT_NE(std::vector<int16_t>(block, block + 160), raw);  // levelled afterwards
    }
  }
  EXPECT_EQ(s.values(sink_call::dtmf), std::vector<uint32_t>{7});
  EXPECT_EQ(seen_block, raw_block);
}

TEST_F(ToolTest, ByteCountDecidesWhatTheCallerIdStageSees) {
  struct Case {
    uint32_t bytes;
    int32_t norm_pos;  // samples fed to the decoder, modulo 32
  };
  // An odd byte is dropped and the samples are counted modulo 32: 322 bytes are 161 samples and
  // leave position 1, 200 bytes are 100 samples and leave 4, and 1 byte holds no whole sample.
  for (const Case c : {Case{322, 1}, Case{321, 0}, Case{320, 0}, Case{200, 4}, Case{1, 0}, Case{0, 0}}) {
    recording_sink s;
    CVaxoTool* t = make(&s);
    std::vector<int16_t> buf = to_pcm(synth::white_noise(161, -20, 9));
    buf.push_back(12345);  // a guard beyond every byte count used
    const auto raw = buf;
    t->handle_record_wave(buf.data(), c.bytes);
    EXPECT_EQ(t->norm_pos, c.norm_pos) << c.bytes;
    // Levelling stops at 160 samples although the decoder takes more. With 322 bytes, the sample
    // at index 160 is decoded but must keep its value.
    const std::size_t levelled = std::min<std::size_t>(c.bytes / 2, 160);
    for (std::size_t i = levelled; i < buf.size(); ++i) EXPECT_EQ(buf[i], raw[i]) << c.bytes << " @" << i;
    if (levelled > 0) {
      EXPECT_NE(buf[0], raw[0]) << c.bytes;
    }
  }
  recording_sink s;
  make(&s)->handle_record_wave(nullptr, 320);  // nothing to read: no effect
}

TEST_F(ToolTest, ShortBlockIsLevelledButNotAnalysedForDtmf) {
  recording_sink s;
  CVaxoTool* t = make(&s);
  t->init();
  // A marker planted after init(): a run of the detector on this noise would replace it. 200 bytes
  // are 100 samples, short of the full block the detector needs.
  t->last_code = 5;
  auto buf = noise_block(10);
  t->handle_record_wave(buf.data(), 100 * 2);
  EXPECT_EQ(t->last_code, 5);  // the detector did not run
}

// A whole incoming call: plug-in, ringing, the caller-ID burst, ring cancel,
// ringing, hook off, keys, hook on.
TEST_F(ToolTest, WholeCallReportsCarrierBytesAndKeysInOrder) {
  for (auto standard : {synth::fsk_standard::bell202, synth::fsk_standard::v23}) {
    recording_sink s;
    CVaxoTool* t = make(&s);
    t->handle_line_event(TESSIC_EVENT_PLUG_IN);
    t->handle_line_event(TESSIC_EVENT_RINGING);
    feed(t, to_pcm(synth::silence(1600)));
    std::vector<uint8_t> msg;
    feed(t, mdmf_burst(standard, &msg));
    // Remembers where the burst ended in the list of calls, so the check for false keys covers the
    // caller-ID signal and not the real keys sent later.
    const std::size_t calls_after_burst = s.calls.size();
    t->handle_line_event(TESSIC_EVENT_RING_CANCEL);
    t->handle_line_event(TESSIC_EVENT_RINGING);
    feed(t, to_pcm(synth::silence(1600)));
    t->handle_line_event(TESSIC_EVENT_HOOK_OFF);
    feed(t, to_pcm(synth::silence(800)));
    feed(t, to_pcm(synth::dtmf_sequence("31#", {.dbm0 = -12, .tone_ms = 70, .pause_ms = 70})));
    t->handle_line_event(TESSIC_EVENT_HOOK_ON);

    ASSERT_GE(s.calls.size(), 2u);
    EXPECT_EQ(s.calls[0].what, sink_call::agc_query);
    EXPECT_EQ(s.calls[1].what, sink_call::carrier);
    // The second ringing restarts the decoder, but silence follows it, so no second carrier may be
    // reported.
    EXPECT_EQ(s.count(sink_call::carrier), 1);
    auto bytes = s.values(sink_call::byte);
    ASSERT_GE(bytes.size(), msg.size());
    bytes.resize(msg.size());  // the host reads a message up to its checksum
    EXPECT_EQ(bytes, std::vector<uint32_t>(msg.begin(), msg.end()));
    for (std::size_t i = 0; i < calls_after_burst; ++i) EXPECT_NE(s.calls[i].what, sink_call::dtmf);
    // The codes are not characters: '#' arrives as 15. Each key is reported once although its 70
    // ms tone spans several blocks.
    EXPECT_EQ(s.values(sink_call::dtmf), (std::vector<uint32_t>{3, 1, 15}));
  }
}

// --------------------------------------------------------- exception records

TEST_F(ToolTest, ThrowingByteNoticeLogsFourRecordsAndLeavesTheBlockUnlevelled) {
  recording_sink s;
  CVaxoTool* t = make(&s);
  s.throw_byte = true;
  const auto pcm = mdmf_burst(synth::fsk_standard::bell202);
  const std::size_t before = testing::log_size();
  bool saw_unlevelled = false;
  for (std::size_t i = 0; i + 160 <= pcm.size(); i += 160) {
    // Each block is copied and sent separately instead of through feed(), so that it can be
    // compared with its input right after the call.
    std::vector<int16_t> block(pcm.begin() + static_cast<std::ptrdiff_t>(i), pcm.begin() + static_cast<std::ptrdiff_t>(i) + 160);
    const auto raw = block;
    const int bytes_before = s.count(sink_call::byte);
    EXPECT_NO_THROW(t->handle_record_wave(block.data(), 320));
    // The sink counts a notice even when it then throws, so a higher count marks the blocks in
    // which the exception occurred.
    if (s.count(sink_call::byte) > bytes_before) {
      if (!saw_unlevelled) {
        // The exception leaves the call before the AGC stage. Only the first such block is
        // compared; the later ones just have to return without throwing.
        EXPECT_EQ(block, raw);
      }
      saw_unlevelled = true;
    }
  }
  ASSERT_TRUE(saw_unlevelled);
  const auto funcs = testing::logged_funcs_since(before);
  ASSERT_GE(funcs.size(), 4u);
  // The inner function logs two records and lets the exception go on, then the outer one logs two
  // more and stops it. The log therefore runs from the inside out.
  EXPECT_EQ(funcs[0], "CVaxoTool::OnCidData");
  EXPECT_EQ(funcs[1], "CVaxoTool::OnCidData");
  EXPECT_EQ(funcs[2], "CVaxoTool::handle_record_wave");
  EXPECT_EQ(funcs[3], "CVaxoTool::handle_record_wave");
}

TEST_F(ToolTest, ThrowingAgcQueryIsLoggedOnceAndSkipsInitialisation) {
  recording_sink s;
  CVaxoTool* t = make(&s);
  // Moves the decoder off its starting state, so the check below can show that the failed plug-in
  // never reached the reset.
  feed(t, noise_block(11));
  s.throw_agc = true;
  const std::size_t before = testing::log_size();
  EXPECT_NO_THROW(t->handle_line_event(TESSIC_EVENT_PLUG_IN));
  EXPECT_EQ(testing::logged_funcs_since(before), std::vector<std::string>{"CVaxoTool::on_plug_in"});
  EXPECT_FALSE(decoder_is_reset(*t));
  // The tool must not stay marked as busy after an exception, or later calls would find it
  // occupied.
  EXPECT_EQ(t->busy, 0);
  EXPECT_EQ(t->line_state, 0);
}

TEST_F(ToolTest, ThrowingKeyNoticeSkipsTheAgcForThatBlock) {
  recording_sink s;
  CVaxoTool* t = make(&s);
  s.throw_dtmf = true;
  auto pcm = to_pcm(synth::silence(480));  // pause blocks arm the detector
  const auto key = to_pcm(synth::dtmf_sequence("9", {.dbm0 = -10, .tone_ms = 80, .pause_ms = 40}));
  pcm.insert(pcm.end(), key.begin(), key.end());
  const std::size_t before = testing::log_size();
  int unlevelled = 0;
  for (std::size_t i = 0; i + 160 <= pcm.size(); i += 160) {
    std::vector<int16_t> block(pcm.begin() + static_cast<std::ptrdiff_t>(i), pcm.begin() + static_cast<std::ptrdiff_t>(i) + 160);
    const auto raw = block;
    const int keys = s.count(sink_call::dtmf);
    t->handle_record_wave(block.data(), 320);
    // Counts the blocks that reported a key and came back unchanged, so exactly one is expected
    // for the one key.
    if (s.count(sink_call::dtmf) > keys) unlevelled += block == raw;
  }
  // The tone lasts four blocks. A notice that threw still counts as delivered and is not repeated
  // in the next block.
  EXPECT_EQ(s.count(sink_call::dtmf), 1);
  EXPECT_EQ(unlevelled, 1);
  // Two records here against four for a byte notice, as no inner function logs the key's exception
  // on its way out.
  EXPECT_EQ(testing::logged_funcs_since(before),
            (std::vector<std::string>{"CVaxoTool::handle_record_wave", "CVaxoTool::handle_record_wave"}));
}

// --------------------------------------------------------------- concurrency

// A sink that re-enters the tool from its calls: events are applied at the
// next safe point, nested blocks are levelled; nothing deadlocks.
TEST_F(ToolTest, ReentrantSinkNeitherDeadlocksNorCorrupts) {
  recording_sink s;
  CVaxoTool* t = make(&s);
  int nested_blocks = 0;
  s.hook = [&](const sink_call& c) {
    // 0x80 is the first byte of the message, so the event arrives while the decoder is in the
    // middle of a block. It has to wait, since a reset at that point would change the decoder
    // under its own caller.
    if (c.what == sink_call::byte && c.value == 0x80) t->handle_line_event(TESSIC_EVENT_RINGING);
    if (c.what == sink_call::carrier) {
      // The nested call gets a buffer of its own; the outer call is still working on its block.
      auto b = noise_block(12);
      t->handle_record_wave(b.data(), 320);
      ++nested_blocks;
    }
    // Sent while the plug-in is still being handled. Applied at once, it would be overwritten by
    // the plug-in's own state 0 instead of leaving 3.
    if (c.what == sink_call::agc_query) t->handle_line_event(TESSIC_EVENT_HOOK_ON);
  };
  t->handle_line_event(TESSIC_EVENT_PLUG_IN);
  EXPECT_EQ(t->line_state, 3);  // the hook-on queued during the query ran after the plug-in
  feed(t, mdmf_burst(synth::fsk_standard::bell202));
  EXPECT_EQ(nested_blocks, 1);
  // The ringing sent from the first byte reset the decoder right after it.
  EXPECT_EQ(s.values(sink_call::byte), std::vector<uint32_t>{0x80});
  EXPECT_EQ(t->line_state, 1);
}

// The host's last release() from inside a sink callback: the call that made
// the callback still runs on the tool, which must live until it returns (a
// use after free otherwise, which the sanitizer builds report).
TEST_F(ToolTest, LastReleaseFromTheSinkWaitsForTheCallToReturn) {
  struct release_case {
    const char* label;
    sink_call::kind at;
    bool from_event;  // the callback comes from handle_line_event, else from handle_record_wave
  };
  for (const release_case c : {release_case{"agc query of a plug-in", sink_call::agc_query, true},
                               release_case{"carrier notice", sink_call::carrier, false},
                               release_case{"caller-ID byte", sink_call::byte, false}}) {
    SCOPED_TRACE(c.label);
    recording_sink s;
    // Made without make(), because the callback gives up the only reference the test holds and
    // TearDown must not touch the tool again.
    IVaxoTool* t = create_tessic_vtool(&s, 0);
    int released = 0;
    int32_t left = -1;
    const auto release_once = [&](const sink_call& call) {
      // One call can bring several callbacks, such as several bytes in a block. The counter keeps
      // a second one from releasing a reference the test no longer owns.
      if (call.what == c.at && released == 0) {
        ++released;
        left = t->release();
      }
    };
    if (c.from_event) {
      s.hook = release_once;
      t->handle_line_event(TESSIC_EVENT_PLUG_IN);
    } else {
      t->handle_line_event(TESSIC_EVENT_PLUG_IN);
      s.hook = release_once;
      const auto burst = mdmf_burst(synth::fsk_standard::bell202);
      // Block by block until the release; the tool is gone after that call.
      for (std::size_t i = 0; i + 160 <= burst.size() && released == 0; i += 160) {
        int16_t block[160];
        std::copy_n(burst.begin() + static_cast<std::ptrdiff_t>(i), 160, block);
        t->handle_record_wave(block, sizeof block);
      }
    }
    EXPECT_EQ(released, 1);
    // The call's own reference was still held: the count was 1, not 0.
    EXPECT_EQ(left, 1);
  }
}

TEST_F(ToolTest, EventsAndAudioFromTwoThreads) {
  recording_sink s;  // records from one thread only: the tool serialises its calls
  CVaxoTool* t = make(&s);
  std::atomic<bool> done{false};
  std::thread events([&] {
    // The generator belongs to this thread alone. The remainder by 9 gives codes 0 to 8, so the
    // ignored codes 0 and 8 are mixed in with real events.
    std::mt19937 rng(7);
    while (!done.load()) t->handle_line_event(rng() % 9);
  });
  const auto call = mdmf_burst(synth::fsk_standard::v23);
  const auto keys = to_pcm(synth::dtmf_sequence("0123456789", {.tone_ms = 60, .pause_ms = 60}));
  // Events land at unpredictable points, so no particular output can be expected. The test checks
  // that the calls finish and that the tool ends up idle.
  for (int round = 0; round < 20; ++round) {
    feed(t, call);
    feed(t, keys);
  }
  done = true;
  // The thread uses the tool, the sink and the flag by reference, so it must end before busy is
  // read and before any of them goes away.
  events.join();
  EXPECT_EQ(t->busy, 0);
}

}  // namespace
}  // namespace tessic
