// The shared library as a host loads it: dlopen, the one exported factory,
// reference counting and a block through the interface.
#include "tessic_vtool.h"

#include "signals/dtmf_generator.h"
#include "tests/support/recording_sink.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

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

}  // namespace
