// The tool when memory runs out. The program's own operator new fails on
// request, so that the factory, the line events and the audio path each meet
// an allocation failure: the factory hands std::bad_alloc to the host (null
// on Windows) and leaks nothing; a line event or a record block survives it, and once memory
// is back the tool decodes and reports as before.
#include "src/tool/vaxo_toolbox.h"

#include "signals/cid_message.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "tests/support/recording_sink.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
// While set, every operator new on this thread fails.
thread_local bool t_out_of_memory = false;
std::atomic<long> g_refused{0};
}  // namespace

void* operator new(std::size_t n) {
  if (t_out_of_memory) {
    ++g_refused;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Not inlined: GCC would otherwise see free() meet a pointer from new.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tessic {
namespace {

using testing::recording_sink;
using testing::sink_call;

// Runs f with every allocation of this thread refused; returns how many were.
template <class F>
long without_memory(F&& f) {
  const long before = g_refused.load();
  t_out_of_memory = true;
  try {
    f();
  } catch (...) {
    t_out_of_memory = false;
    throw;
  }
  t_out_of_memory = false;
  return g_refused.load() - before;
}

const std::vector<uint8_t>& message() {
  static const auto m = synth::mdmf_message().date_time("12221830").number("0123456789").name("TESSIC TEST").bytes();
  return m;
}

std::vector<std::vector<int16_t>> burst_blocks() {
  synth::fsk_params p;
  p.dbm0 = -15;
  p.lead_ms = 100;
  p.trail_ms = 200;
  const auto pcm = synth::to_pcm(synth::fsk_caller_id(message(), {}, p));
  return testing::record_blocks(pcm);
}

// Bytes after the last carrier notice.
std::vector<uint32_t> last_message(const recording_sink& s) {
  std::vector<uint32_t> out;
  for (const auto& c : s.calls) {
    if (c.what == sink_call::carrier) out.clear();
    if (c.what == sink_call::byte) out.push_back(c.value);
  }
  return out;
}

void expect_decodes(IVaxoTool* t, recording_sink& s) {
  t->handle_line_event(TESSIC_EVENT_RINGING);
  for (auto b : burst_blocks()) t->handle_record_wave(b.data(), 320);
  auto got = last_message(s);
  ASSERT_GE(got.size(), message().size());
  got.resize(message().size());
  EXPECT_EQ(got, std::vector<uint32_t>(message().begin(), message().end()));
}

class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_private_profile("oom"); }
};

// On Windows no exception leaves the DLL: the factory gives null instead.
TEST_F(OutOfMemory, FactoryHandsBadAllocToTheHost) {
  recording_sink s;
  IVaxoTool* t = nullptr;
#ifdef _WIN32
  EXPECT_NO_THROW(without_memory([&] { t = create_tessic_vtool(&s, 0); }));
#else
  EXPECT_THROW(without_memory([&] { t = create_tessic_vtool(&s, 0); }), std::bad_alloc);
#endif
  EXPECT_EQ(t, nullptr);
  EXPECT_TRUE(s.calls.empty());
}

// Every line event without memory: the profile cannot be read (the default
// holds), nothing leaves the handlers but what they let out by design, and
// the tool is whole afterwards.
TEST_F(OutOfMemory, LineEventsSurvive) {
  recording_sink s;
  IVaxoTool* t = create_tessic_vtool(&s, 0);
  for (uint32_t code = 0; code <= 8; ++code) {
    SCOPED_TRACE(code);
    EXPECT_NO_THROW(without_memory([&] { t->handle_line_event(code); }));
  }
  EXPECT_EQ(static_cast<CVaxoTool*>(t)->thr_rowrel, 8192);
  EXPECT_EQ(static_cast<CVaxoTool*>(t)->busy, 0);
  expect_decodes(t, s);
  EXPECT_EQ(t->release(), 0);
}

// A whole caller-ID burst without memory: the decoder's history cannot grow,
// the failure is logged and the block ends early; no block throws. With
// memory back, the next burst decodes whole.
TEST_F(OutOfMemory, AudioPathSurvives) {
  recording_sink s;
  IVaxoTool* t = create_tessic_vtool(&s, 0);
  t->handle_line_event(TESSIC_EVENT_PLUG_IN);
  t->handle_line_event(TESSIC_EVENT_RINGING);
  long refused = 0;
  for (auto b : burst_blocks()) {
    EXPECT_NO_THROW(refused += without_memory([&] { t->handle_record_wave(b.data(), 320); }));
  }
  EXPECT_GT(refused, 0) << "the history never asked for memory";
  expect_decodes(t, s);
  EXPECT_EQ(t->release(), 0);
}

}  // namespace
}  // namespace tessic
