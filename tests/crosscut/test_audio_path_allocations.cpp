// After construction the audio path allocates nothing: the caller-ID history
// is a fixed ring and the block paths work in buffers on the stack. This
// program replaces the global operator new to count allocations.
#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "tests/support/recording_sink.h"
#include "tests/support/test_env.h"
#include "tessic_vtool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__GNUC__) && !defined(__clang__)
// GCC sees the free() below inlined against allocations it attributes to the
// library's new and warns, although both sides are the replacements here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tessic {
namespace {

TEST(AudioPath, RecordBlocksAllocateNothingAfterConstruction) {
  testing::use_private_profile("allocations");
  for (const uint32_t agc_answer : {0u, 1u}) {
    testing::recording_sink s;
    s.agc_answer = static_cast<int32_t>(agc_answer);
    s.calls.reserve(100000);
    IVaxoTool* t = create_tessic_vtool(&s, 0);
    t->handle_line_event(TESSIC_EVENT_PLUG_IN);
    synth::fsk_params p;
    p.dbm0 = -15;
    p.lead_ms = 100;
    p.trail_ms = 100;
    const auto msg = synth::mdmf_message().date_time("12221830").number("0123456789").bytes();
    std::vector<int16_t> x = synth::to_pcm(synth::fsk_caller_id(msg, {}, p));
    const auto keys = synth::to_pcm(synth::dtmf_sequence("0123", {.dbm0 = -12}));
    const auto noise = synth::to_pcm(synth::white_noise(16000, -15, 3));
    x.insert(x.end(), keys.begin(), keys.end());
    x.insert(x.end(), noise.begin(), noise.end());
    std::vector<int16_t> block(161);
    const long before = g_allocations.load();
    for (std::size_t i = 0; i + 161 <= x.size(); i += 160) {
      std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(i), 161, block.begin());
      t->handle_record_wave(block.data(), i % 480 == 0 ? 322 : 320);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_GT(s.count(testing::sink_call::byte), 10);
    EXPECT_GT(s.count(testing::sink_call::dtmf), 1);
    t->release();
  }
}

// Several lines in one call: the copies and the lanes are on the stack too.
TEST(AudioPath, BatchOfLinesAllocatesNothingAfterConstruction) {
  testing::use_private_profile("allocations");
  constexpr std::size_t kLines = 12;
  testing::recording_sink s[kLines];
  IVaxoTool* t[kLines];
  for (std::size_t l = 0; l < kLines; ++l) {
    s[l].calls.reserve(100000);
    s[l].agc_answer = l % 5 == 4 ? 1 : 0;
    t[l] = create_tessic_vtool(&s[l], 0);
    t[l]->handle_line_event(TESSIC_EVENT_PLUG_IN);
  }
  synth::fsk_params p;
  p.dbm0 = -15;
  const auto msg = synth::mdmf_message().date_time("12221830").number("0123456789").bytes();
  std::vector<int16_t> x = synth::to_pcm(synth::fsk_caller_id(msg, {}, p));
  const auto keys = synth::to_pcm(synth::dtmf_sequence("0123", {.dbm0 = -12}));
  x.insert(x.end(), keys.begin(), keys.end());
  std::vector<int16_t> blocks(kLines * 160);
  int16_t* ptrs[kLines];
  uint32_t bytes[kLines];
  for (std::size_t l = 0; l < kLines; ++l) {
    ptrs[l] = &blocks[l * 160];
    bytes[l] = 320;
  }
  const long before = g_allocations.load();
  for (std::size_t i = 0; i + 160 <= x.size(); i += 160) {
    for (std::size_t l = 0; l < kLines; ++l) std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(i), 160, ptrs[l]);
#if defined(_WIN32)
    for (std::size_t l = 0; l < kLines; ++l) t[l]->handle_record_wave(ptrs[l], bytes[l]);
#else
    tessic_handle_record_waves(t, ptrs, bytes, kLines);
#endif
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
  for (std::size_t l = 0; l < kLines; ++l) {
    EXPECT_GT(s[l].count(testing::sink_call::byte), 10);
    t[l]->release();
  }
}

}  // namespace
}  // namespace tessic
