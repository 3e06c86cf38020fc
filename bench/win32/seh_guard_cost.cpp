// What the structured-exception frames cost a 32-bit Windows host: a sink
// call made through seh_guarded against the same call made directly, an
// entry point's watch, the check of one record block, and a whole handle_record_wave of the mixed line
// signal for scale. Run by hand (under Wine or on Windows):
//   seh_guard_cost.exe
// Each figure is the median of seven rounds, in nanoseconds.
#include "bench/line_signal.h"
#include "src/platform/seh_guard.h"

#include "tessic_vtool.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

class counting_sink : public IVaxoToolSink {
 public:
  int32_t agc_disabled() override { return 0; }
  void reserved1() override {}
  void reserved2() override {}
  void on_dtmf_key(uint32_t code) override { sum += code; ++calls; }
  void on_cid_carrier() override { ++calls; }
  void on_cid_byte(uint32_t value) override { sum += value; ++calls; }
  void reserved6() override {}
  uint64_t sum = 0, calls = 0;
};

double now_ns() {
  static const double scale = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return 1e9 / static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * scale;
}

// Median over seven rounds of the time per iteration of body(n).
template <class Body>
double per_iteration(long n, Body&& body) {
  std::vector<double> rounds;
  for (int r = 0; r < 7; ++r) {
    const double t0 = now_ns();
    body(n);
    rounds.push_back((now_ns() - t0) / static_cast<double>(n));
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[3];
}

}  // namespace

int main() {
  counting_sink sink;
  // Through a pointer the compiler cannot see through, as the tool holds it.
  IVaxoToolSink* volatile sink_ptr = &sink;
  constexpr long kCalls = 20'000'000;
  const double direct = per_iteration(kCalls, [&](long n) {
    for (long i = 0; i < n; ++i) sink_ptr->on_dtmf_key(static_cast<uint32_t>(i & 15));
  });
  const double guarded = per_iteration(kCalls, [&](long n) {
    for (long i = 0; i < n; ++i) {
      IVaxoToolSink* s = sink_ptr;
      tessic::platform::seh_guarded([&] { s->on_dtmf_key(static_cast<uint32_t>(i & 15)); });
    }
  });

  int16_t block[160] = {};
  constexpr long kChecks = 20'000'000;
  const double check = per_iteration(kChecks, [&](long n) {
    tessic::platform::seh_fault fault;
    for (long i = 0; i < n; ++i) {
      int16_t* volatile p = block;
      if (!tessic::platform::probe_block(p, sizeof block, sizeof block, &fault)) std::abort();
    }
  });

  const double watch = per_iteration(kChecks, [&](long n) {
    for (long i = 0; i < n; ++i) {
      const tessic::platform::seh_watch w([](const tessic::platform::seh_fault&) noexcept {});
      asm volatile("" : : : "memory");
    }
  });

  const std::vector<int16_t> pcm = tessic::bench::line_signal();
  const long blocks = static_cast<long>(pcm.size() / 160);
  counting_sink line_sink;
  IVaxoTool* tool = ::create_tessic_vtool(&line_sink, 0);
  tool->handle_line_event(TESSIC_EVENT_PLUG_IN);
  std::vector<int16_t> work(pcm.size());
  const double block_time = per_iteration(blocks * 20, [&](long n) {
    for (long i = 0; i < n; ++i) {
      const long b = i % blocks;
      if (b == 0) work = pcm;
      tool->handle_record_wave(&work[static_cast<std::size_t>(b) * 160], 320);
    }
  });
  const double calls_per_block = static_cast<double>(line_sink.calls) / static_cast<double>(blocks * 20 * 7);
  tool->release();

  const double per_block = watch + check + calls_per_block * (guarded - direct);
  std::printf("sink call, direct:             %8.2f ns\n", direct);
  std::printf("sink call, guarded:            %8.2f ns (+%.2f ns)\n", guarded, guarded - direct);
  std::printf("entry watch:                   %8.2f ns\n", watch);
  std::printf("block check (320 bytes):       %8.2f ns\n", check);
  std::printf("handle_record_wave, one block: %8.1f ns (mixed line signal, %.4f sink calls a block)\n", block_time,
              calls_per_block);
  std::printf("frames' share of a block:      %8.3f %%\n", 100.0 * per_block / block_time);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink.sum + line_sink.sum));
  return 0;
}
