// Concurrency stress of the tool, for the thread sanitizer (and useful under
// the others): reference counting from many threads with the tool destroyed
// exactly once, audio, line events and reference pairs from different threads
// on one tool, sinks that re-enter or throw, and many tools logging at once.
#include "src/tool/vaxo_toolbox.h"

#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The program's own allocation functions count what is allocated and freed
// with the size of a tool, so that a test sees the one destruction that the
// last release must perform (delete of a polymorphic object passes the size
// of its dynamic type).
namespace {
std::atomic<long> g_tool_allocs{0};
std::atomic<long> g_tool_frees{0};
}  // namespace

void* operator new(std::size_t n) {
  if (n == sizeof(tessic::CVaxoTool)) ++g_tool_allocs;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t n) noexcept {
  if (p != nullptr && n == sizeof(tessic::CVaxoTool)) ++g_tool_frees;
  std::free(p);
}

namespace tessic {
namespace {

const std::vector<uint8_t>& message() {
  static const auto m = synth::mdmf_message().date_time("12221830").number("0123456789").name("TESSIC TEST").bytes();
  return m;
}

synth::signal burst() {
  synth::fsk_params p;
  p.dbm0 = -15;
  p.lead_ms = 100;
  p.trail_ms = 200;
  return synth::fsk_caller_id(message(), {}, p);
}
const std::size_t kBurstBlocks = (burst().size() + 159) / 160;

// A call's audio in 160-sample blocks: a caller-ID burst, then keys.
const std::vector<std::vector<int16_t>>& call_blocks() {
  static const auto blocks = [] {
    auto s = burst();
    s.resize(kBurstBlocks * 160, 0.0);
    synth::append(s, synth::dtmf_sequence("0123456789*#", {.dbm0 = -12, .tone_ms = 60, .pause_ms = 60}));
    const auto pcm = synth::to_pcm(s);
    return testing::record_blocks(pcm);
  }();
  return blocks;
}

// Counts what reaches the host; safe from any thread. Optionally throws from
// every n-th byte notice, and can run a hook (re-entry) on byte notices.
class counting_sink final : public IVaxoToolSink {
 public:
  std::atomic<int> agc{0}, keys{0}, carriers{0}, bytes{0}, out_of_range{0};
  int throw_every_byte = 0;
  std::function<void(uint32_t)> on_byte;
  std::mutex order_lock;
  std::vector<uint32_t> byte_values;  // in order of arrival

  int32_t agc_disabled() override {
    ++agc;
    return 0;
  }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t code) override {
    ++keys;
    if (code > 15) ++out_of_range;
  }
  void on_cid_carrier() override { ++carriers; }
  void on_cid_byte(uint32_t value) override {
    const int n = ++bytes;
    if (value > 255) ++out_of_range;
    {
      std::lock_guard<std::mutex> hold(order_lock);
      byte_values.push_back(value);
    }
    if (on_byte) on_byte(value);
    if (throw_every_byte > 0 && n % throw_every_byte == 0) throw std::runtime_error("byte notice failed");
  }
  void reserved6() override {}
};

// After any storm, the tool still decodes a whole message and reports keys.
void expect_clean_call(IVaxoTool* t, counting_sink& s) {
  s.on_byte = nullptr;
  s.throw_every_byte = 0;
  t->handle_line_event(TESSIC_EVENT_PLUG_IN);
  t->handle_line_event(TESSIC_EVENT_RINGING);
  std::size_t first = 0;
  {
    std::lock_guard<std::mutex> hold(s.order_lock);
    first = s.byte_values.size();
  }
  const int keys_before = s.keys.load();
  int carriers_before = s.carriers.load();
  std::size_t k = 0;
  for (auto b : call_blocks()) {
    if (k++ == kBurstBlocks) t->handle_line_event(TESSIC_EVENT_HOOK_OFF);  // after the burst, before the keys
    t->handle_record_wave(b.data(), 320);
  }
  EXPECT_EQ(s.carriers.load(), carriers_before + 1);
  std::vector<uint32_t> got;
  {
    std::lock_guard<std::mutex> hold(s.order_lock);
    got.assign(s.byte_values.begin() + static_cast<std::ptrdiff_t>(first), s.byte_values.end());
  }
  ASSERT_GE(got.size(), message().size());
  got.resize(message().size());
  EXPECT_EQ(got, std::vector<uint32_t>(message().begin(), message().end()));
  EXPECT_EQ(s.keys.load() - keys_before, 12);
}

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_private_profile("concurrency"); }
};

// Eight threads hold a reference each and race add_ref/release pairs against
// each other's final release and the factory's: exactly one release sees 0
// (the factory's one too where the threads finish first), and the tool is
// freed exactly once, by it.
TEST_F(Concurrency, ReleaseRacingAddRefDestroysOnce) {
  constexpr int kThreads = 8, kRounds = 100, kPairs = 2000;
  for (int round = 0; round < kRounds; ++round) {
    const long allocs = g_tool_allocs.load(), frees = g_tool_frees.load();
    IVaxoTool* t = create_tessic_vtool(nullptr, 0);
    ASSERT_EQ(g_tool_allocs.load(), allocs + 1);
    for (int i = 0; i < kThreads; ++i) t->add_ref();
    std::atomic<int> ready{0}, zeros{0}, bad{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < kThreads + 1) std::this_thread::yield();
        for (int k = 0; k < kPairs; ++k) {
          if (t->add_ref() < 2) ++bad;  // our own reference keeps it above 1
          if (t->release() < 1) ++bad;
        }
        if (t->release() == 0) ++zeros;
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    ++ready;
    if (t->release() == 0) ++zeros;  // the factory's reference, racing the threads
    for (auto& th : threads) th.join();
    ASSERT_EQ(zeros.load(), 1) << "round " << round;
    ASSERT_EQ(bad.load(), 0);
    ASSERT_EQ(g_tool_frees.load(), frees + 1) << "round " << round;
  }
}

// One thread feeds a line's blocks in order, two fire random event codes (any
// 32-bit value, the real ones often), one takes and drops references, each
// thousands of times; the sink counts. Nothing races inside the tool, nothing out of range reaches
// the host, and a clean call afterwards decodes whole.
TEST_F(Concurrency, AudioEventsAndReferencesFromFourThreads) {
  counting_sink s;
  IVaxoTool* t = create_tessic_vtool(&s, 0);
  std::atomic<bool> done{false};
  std::atomic<long> events{0}, pairs{0};
  auto fire = [&](unsigned seed) {
    std::mt19937 rng(seed);
    while (!done.load()) {
      const uint32_t r = rng();
      t->handle_line_event(r % 4 == 0 ? r : r % 9);
      ++events;
    }
  };
  std::thread e1(fire, 1u), e2(fire, 2u);
  std::thread refs([&] {
    while (!done.load()) {
      t->add_ref();
      t->release();
      ++pairs;
    }
  });
  // At least 15 calls, and on until the other threads have had their share
  // (how the lock is handed over depends on the platform's scheduler).
  constexpr long kEnough = 2000;
  for (int round = 0; round < 15 || ((events.load() < kEnough || pairs.load() < kEnough) && round < 2000); ++round)
    for (auto b : call_blocks()) t->handle_record_wave(b.data(), 320);
  done = true;
  e1.join();
  e2.join();
  refs.join();
  EXPECT_GE(events.load(), kEnough);
  EXPECT_GE(pairs.load(), kEnough);
  EXPECT_EQ(s.out_of_range.load(), 0);
  EXPECT_EQ(static_cast<CVaxoTool*>(t)->busy, 0);
  EXPECT_EQ(t->ref_count(), 1);
  expect_clean_call(t, s);
  EXPECT_EQ(t->release(), 0);
}

// The sink re-enters the tool from its byte notices (events and nested
// blocks) and throws from some of them, while another thread fires events.
TEST_F(Concurrency, ReentrantThrowingSinkUnderConcurrentEvents) {
  counting_sink s;
  IVaxoTool* t = create_tessic_vtool(&s, 0);
  s.throw_every_byte = 7;
  s.on_byte = [&](uint32_t v) {
    if (v % 3 == 0) t->handle_line_event(v % 9);
    if (v % 5 == 0) {
      std::vector<int16_t> nested(v % 200, static_cast<int16_t>(v * 37));
      t->handle_record_wave(nested.data(), static_cast<uint32_t>(nested.size() * 2));
    }
  };
  std::atomic<bool> done{false};
  std::thread events([&] {
    std::mt19937 rng(5);
    while (!done.load()) t->handle_line_event(rng() % 9);
  });
  for (int round = 0; round < 15; ++round) {
    t->handle_line_event(TESSIC_EVENT_RINGING);  // caller-ID decoding on
    for (auto b : call_blocks()) t->handle_record_wave(b.data(), 320);
  }
  done = true;
  events.join();
  EXPECT_EQ(s.out_of_range.load(), 0);
  expect_clean_call(t, s);
  EXPECT_EQ(t->release(), 0);
}

// Tools of different lines on their own threads share only the exception
// log; their sinks throw, so the log is written from all threads at once.
TEST_F(Concurrency, ManyToolsLogAtOnce) {
  constexpr int kTools = 6;
  const std::size_t before = testing::log_size();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kTools; ++i) {
    threads.emplace_back([&] {
      counting_sink s;
      s.throw_every_byte = 5;
      IVaxoTool* t = create_tessic_vtool(&s, 0);
      t->handle_line_event(TESSIC_EVENT_PLUG_IN);
      for (int round = 0; round < 3; ++round) {
        t->handle_line_event(TESSIC_EVENT_RINGING);
        for (auto b : call_blocks()) t->handle_record_wave(b.data(), 320);
      }
      if (s.bytes.load() == 0) ++failures;
      if (t->release() != 0) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Every record whole: as many "func:" lines as record headers.
  std::string text = testing::read_file(testing::own_log_file()).substr(before);
  std::erase(text, '\r');  // CR LF line ends on Windows
  std::size_t heads = 0, funcs = 0;
  for (std::size_t p = 0; (p = text.find("except at:\n", p)) != std::string::npos; ++p) ++heads;
  for (std::size_t p = 0; (p = text.find("\n    func: ", p)) != std::string::npos; ++p) ++funcs;
  EXPECT_GT(heads, 0u);
  EXPECT_EQ(heads, funcs);
}

}  // namespace
}  // namespace tessic
