// The shared library as a host loads it: dlopen, the one exported factory,
// reference counting and a block through the interface.
#include "tessic_vtool.h"

#include "signals/dtmf_generator.h"
#include "tests/support/recording_sink.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <vector>

namespace {

using factory_fn = IVaxoTool* (*)(IVaxoToolSink*, int32_t);

class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before dlopen, so that code run while the library loads would already find the private
    // profile.
    tessic::testing::use_private_profile("shared");
    // RTLD_NOW resolves the library's function references here, so a missing one fails at load and
    // not in the middle of a test. RTLD_LOCAL keeps its symbols out of lookups by libraries loaded
    // later.
    handle = dlopen(TESSIC_VTOOL_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    create = reinterpret_cast<factory_fn>(dlsym(handle, "create_tessic_vtool"));
    ASSERT_NE(create, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when handle may still be null.
    if (handle) dlclose(handle);
  }
  void* handle = nullptr;
  factory_fn create = nullptr;
};

TEST_F(SharedLibrary, ReferenceCountingThroughTheFactory) {
  tessic::testing::recording_sink sink;
  IVaxoTool* tool = create(&sink, 0);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->ref_count(), 1);
  EXPECT_EQ(tool->add_ref(), 2);
  EXPECT_EQ(tool->release(), 1);
  EXPECT_EQ(tool->release(), 0);
}

TEST_F(SharedLibrary, InternalSymbolsAreHidden) {
  EXPECT_EQ(dlsym(handle, "_ZN6tessic9CVaxoToolC1EP13IVaxoToolSink"), nullptr);
  EXPECT_EQ(dlsym(handle, "log_exception"), nullptr);
}

TEST_F(SharedLibrary, CallThroughTheInterface) {
  tessic::testing::recording_sink sink;
  IVaxoTool* tool = create(&sink, 0);
  tool->handle_line_event(TESSIC_EVENT_PLUG_IN);
  tool->handle_line_event(TESSIC_EVENT_HOOK_OFF);
  const auto pcm = tessic::synth::to_pcm([] {
    auto s = tessic::synth::silence(480);
    tessic::synth::append(s, tessic::synth::dtmf_sequence("*", {.tone_ms = 80, .pause_ms = 80}));
    return s;
  }());
  // A tail shorter than 160 samples is dropped: 400 samples would give blocks at 0 and 160. The
  // length passed below is in bytes, 320 a block.
  for (std::size_t i = 0; i + 160 <= pcm.size(); i += 160) {
    int16_t block[160];
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(i), 160, block);
    tool->handle_record_wave(block, sizeof block);
  }
  EXPECT_EQ(sink.values(tessic::testing::sink_call::dtmf), std::vector<uint32_t>{14});
  EXPECT_EQ(sink.agc_queries.load(), 1);
  // Released while sink is still alive, since locals are destroyed at the closing brace.
  tool->release();
}

// The batch of several lines' blocks, looked up as a host looks it up: the
// same blocks and keys as one call per line.
TEST_F(SharedLibrary, BatchOfLinesThroughTheExport) {
  using batch_fn = void (*)(IVaxoTool* const*, int16_t* const*, const uint32_t*, uint32_t);
  const auto batch = reinterpret_cast<batch_fn>(dlsym(handle, "tessic_handle_record_waves"));
  ASSERT_NE(batch, nullptr);
  constexpr std::size_t kLines = 5;
  tessic::testing::recording_sink sink[2][kLines];
  IVaxoTool* tool[2][kLines];
  for (int k = 0; k < 2; ++k)
    for (std::size_t l = 0; l < kLines; ++l) tool[k][l] = create(&sink[k][l], 0);
  const auto pcm = tessic::synth::to_pcm([] {
    auto s = tessic::synth::silence(480);  // arms the detector
    tessic::synth::append(s, tessic::synth::dtmf_sequence("19#", {.dbm0 = -8}));
    return s;
  }());
  for (std::size_t i = 0; i + 160 <= pcm.size(); i += 160) {
    int16_t block[2][kLines][160];
    int16_t* blocks[kLines];
    uint32_t bytes[kLines];
    for (std::size_t l = 0; l < kLines; ++l) {
      for (std::size_t s = 0; s < 160; ++s) block[0][l][s] = block[1][l][s] = static_cast<int16_t>(pcm[i + s] >> l);
      blocks[l] = block[0][l];
      bytes[l] = sizeof block[0][l];
      tool[1][l]->handle_record_wave(block[1][l], sizeof block[1][l]);
    }
    batch(tool[0], blocks, bytes, kLines);
    for (std::size_t l = 0; l < kLines; ++l) ASSERT_TRUE(std::equal(block[0][l], block[0][l] + 160, block[1][l]));
  }
  for (std::size_t l = 0; l < kLines; ++l) {
    EXPECT_EQ(sink[0][l].calls, sink[1][l].calls);
    tool[0][l]->release();
    tool[1][l]->release();
  }
  EXPECT_EQ(sink[0][0].values(tessic::testing::sink_call::dtmf), (std::vector<uint32_t>{1, 9, 15}));
}

}  // namespace
