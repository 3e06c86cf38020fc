// The whole handle_record_wave through the public factory, each stage alone
// (block path and plain reference) and spandsp's caller-ID (Bell 202 FSK) and
// DTMF receivers, all fed the same mixed line signal in 160-sample blocks, in
// one run. lines_per_core = blocks per second / 50 (a line delivers 50 blocks
// a second). The Lines cases give each thread its own tools (one per line,
// many lines per thread) for the thread-scaling figures.
#include "bench/line_signal.h"
#include "bench/stage_runners.h"
#include "src/dsp/cid_run.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessic::bench;

const std::vector<int16_t>& pcm() {
  static const std::vector<int16_t> s = line_signal();
  return s;
}

void per_block(benchmark::State& state, const char* stage) {
  std::unique_ptr<stage_runner> r;
  for (const auto& s : kStages)
    if (std::string(s.name) == stage) r = s.make();
  const auto& x = pcm();
  const std::size_t blocks = x.size() / TESSIC_BLOCK_SAMPLES;
  std::size_t b = 0;
  for (auto _ : state) {
    r->block(&x[b * TESSIC_BLOCK_SAMPLES]);
    if (++b == blocks) b = 0;
  }
  benchmark::DoNotOptimize(r->checksum());
  state.SetItemsProcessed(state.iterations());
  state.counters["lines_per_core"] = benchmark::Counter(static_cast<double>(state.iterations()) / 50.0, benchmark::Counter::kIsRate);
}

#define TESSIC_STAGE(name) \
  void BM_##name(benchmark::State& state) { per_block(state, #name); } \
  BENCHMARK(BM_##name)

TESSIC_STAGE(pipeline);
TESSIC_STAGE(pipeline_cid_dtmf);
TESSIC_STAGE(pipeline_off_hook);
TESSIC_STAGE(pipeline_reference);
TESSIC_STAGE(cid);
TESSIC_STAGE(cid_reference);
TESSIC_STAGE(dtmf);
TESSIC_STAGE(dtmf_reference);
TESSIC_STAGE(agc);
TESSIC_STAGE(agc_baseline);
TESSIC_STAGE(agc_reference);
TESSIC_STAGE(pipeline_avx2);
TESSIC_STAGE(pipeline_cid_dtmf_avx2);
TESSIC_STAGE(cid_avx2);
TESSIC_STAGE(dtmf_avx2);
TESSIC_STAGE(agc_avx2);
#if TESSIC_BENCH_SPANDSP
TESSIC_STAGE(spandsp);
TESSIC_STAGE(spandsp_cid);
TESSIC_STAGE(spandsp_dtmf);
#endif

// Many lines per thread: each thread runs its own tools, each line at its own
// offset in the signal; one iteration is one block for every line.
void BM_Lines(benchmark::State& state) {
  constexpr std::size_t kLinesPerThread = 64;
  const auto& x = pcm();
  const std::size_t blocks = x.size() / TESSIC_BLOCK_SAMPLES;
  std::vector<std::unique_ptr<stage_runner>> lines;
  std::vector<std::size_t> at;
  for (std::size_t l = 0; l < kLinesPerThread; ++l) {
    lines.push_back(std::make_unique<pipeline_runner>(tessic::active_kernels()));
    at.push_back((l * 37 + static_cast<std::size_t>(state.thread_index()) * 11) % blocks);
  }
  for (auto _ : state) {
    for (std::size_t l = 0; l < kLinesPerThread; ++l) {
      lines[l]->block(&x[at[l] * TESSIC_BLOCK_SAMPLES]);
      if (++at[l] == blocks) at[l] = 0;
    }
  }
  uint64_t sum = 0;
  for (const auto& r : lines) sum += r->checksum();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLinesPerThread));
  state.counters["lines_served"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kLinesPerThread) / 50.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Lines)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

namespace {

// Lines handed over together: one iteration is one block for each of
// state.range(0) lines, in one batch (tessic_handle_record_waves) or one
// handle_record_wave per line, on the active set or the AVX2 set; every
// line on hook (caller ID, DTMF, AGC) or, OffHook, in a call (DTMF, AGC).
void lines_together(benchmark::State& state, bool batched, const tessic::kernel_table& set, bool off_hook = false) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  lines_runner r(set, lines, batched, off_hook);
  for (auto _ : state) r.block(nullptr);
  benchmark::DoNotOptimize(r.checksum());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines));
  state.counters["lines_per_core"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(lines) / 50.0, benchmark::Counter::kIsRate);
}
void BM_Batch(benchmark::State& state) { lines_together(state, true, tessic::active_kernels()); }
void BM_Loop(benchmark::State& state) { lines_together(state, false, tessic::active_kernels()); }
void BM_Batch_avx2(benchmark::State& state) { lines_together(state, true, set_or_active(tessic::kernel_set::avx2)); }
void BM_Loop_avx2(benchmark::State& state) { lines_together(state, false, set_or_active(tessic::kernel_set::avx2)); }
// The same lines in a call (off hook: no caller ID).
void BM_BatchOffHook(benchmark::State& state) { lines_together(state, true, tessic::active_kernels(), true); }
void BM_LoopOffHook(benchmark::State& state) { lines_together(state, false, tessic::active_kernels(), true); }
void BM_BatchOffHook_avx2(benchmark::State& state) {
  lines_together(state, true, set_or_active(tessic::kernel_set::avx2), true);
}
void BM_LoopOffHook_avx2(benchmark::State& state) {
  lines_together(state, false, set_or_active(tessic::kernel_set::avx2), true);
}
BENCHMARK(BM_Batch)->ArgName("lines")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_Loop)->ArgName("lines")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_Batch_avx2)->ArgName("lines")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_Loop_avx2)->ArgName("lines")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_BatchOffHook)->ArgName("lines")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_LoopOffHook)->ArgName("lines")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_BatchOffHook_avx2)->ArgName("lines")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_LoopOffHook_avx2)->ArgName("lines")->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

// BM_Lines with the lines in batches of eight: each thread 64 lines, on
// hook or (OffHook) in calls; BM_LinesOffHook one call per line in calls.
void lines_batched(benchmark::State& state, bool batched, bool off_hook) {
  constexpr std::size_t kBatches = 8, kBatch = 8;
  std::vector<std::unique_ptr<lines_runner>> batches;
  for (std::size_t b = 0; b < kBatches; ++b)
    batches.push_back(std::make_unique<lines_runner>(tessic::active_kernels(), kBatch, batched, off_hook));
  for (auto _ : state)
    for (auto& b : batches) b->block(nullptr);
  uint64_t sum = 0;
  for (const auto& b : batches) sum += b->checksum();
  benchmark::DoNotOptimize(sum);
  const auto lines = static_cast<int64_t>(kBatches * kBatch);
  state.SetItemsProcessed(state.iterations() * lines);
  state.counters["lines_served"] = benchmark::Counter(
      static_cast<double>(state.iterations() * lines) / 50.0, benchmark::Counter::kIsRate);
}
void BM_LinesBatched(benchmark::State& state) { lines_batched(state, true, false); }
void BM_LinesBatchedOffHook(benchmark::State& state) { lines_batched(state, true, true); }
void BM_LinesOffHook(benchmark::State& state) { lines_batched(state, false, true); }
BENCHMARK(BM_LinesBatched)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_LinesBatchedOffHook)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_LinesOffHook)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

namespace {

// The caller-ID block path's parts on every block of the signal, from one
// decoder state (nothing is committed): part 0 the run's set-up and the
// front half (normalisation, band-pass, the section's feed-forward half),
// 1 and the section's feedback (a serial chain), 2 and the middle (product,
// low-pass, clock masks). The whole stage, back half and commit included,
// is BM_cid.
void BM_cid_parts(benchmark::State& state) {
  const auto part = state.range(0);
  const auto& x = pcm();
  const std::size_t blocks = x.size() / TESSIC_BLOCK_SAMPLES;
  const tessic::kernel_table& k = tessic::active_kernels();
  cid_counting dec;
  dec.demod_hook = false;
  dec.reset();
  std::size_t b = 0;
  for (auto _ : state) {
    tessic::cid_run r(dec, &x[b * TESSIC_BLOCK_SAMPLES], TESSIC_BLOCK_SAMPLES, k);
    r.front(0, r.chunks());
    if (part >= 1) {
      tessic::cid_run::feedback_state f = r.feedback_start();
      for (std::size_t j = 0; j < TESSIC_BLOCK_SAMPLES; ++j) r.feedback_step(j, f);
      benchmark::DoNotOptimize(f);
    }
    if (part >= 2) r.middle(0, r.chunks());
    benchmark::DoNotOptimize(&r);
    benchmark::ClobberMemory();
    if (++b == blocks) b = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cid_parts)->ArgName("part")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

namespace {

// The AGC alone for state.range(0) lines side by side (the kernel set's
// agc_level_lines), each line at its own place in the signal.
void agc_lanes(benchmark::State& state, const tessic::kernel_table& set) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const auto& x = pcm();
  const std::size_t blocks = x.size() / TESSIC_BLOCK_SAMPLES;
  std::vector<tessic::voice_agc> agc(lines);
  std::vector<tessic::voice_agc*> agcs;
  std::vector<int16_t> buf(lines * TESSIC_BLOCK_SAMPLES);
  std::vector<int16_t*> ptrs;
  std::vector<std::size_t> at;
  for (std::size_t l = 0; l < lines; ++l) {
    agcs.push_back(&agc[l]);
    ptrs.push_back(&buf[l * TESSIC_BLOCK_SAMPLES]);
    at.push_back((l * 37) % blocks);
  }
  const double fresh = 1.0 - static_cast<double>(agc[0].smoothing);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (std::size_t l = 0; l < lines; ++l) {
      std::copy_n(&x[at[l] * TESSIC_BLOCK_SAMPLES], TESSIC_BLOCK_SAMPLES, ptrs[l]);
      if (++at[l] == blocks) at[l] = 0;
    }
    set.agc_level_lines(agcs.data(), ptrs.data(), lines, TESSIC_BLOCK_SAMPLES, fresh);
    sum += static_cast<uint16_t>(buf[17]);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines));
  state.counters["lines_per_core"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(lines) / 50.0, benchmark::Counter::kIsRate);
}
void BM_agc_lanes(benchmark::State& state) { agc_lanes(state, tessic::active_kernels()); }
void BM_agc_lanes_avx2(benchmark::State& state) { agc_lanes(state, set_or_active(tessic::kernel_set::avx2)); }
BENCHMARK(BM_agc_lanes)->ArgName("lines")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_agc_lanes_avx2)->ArgName("lines")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

}  // namespace
