// Voice AGC: cost of levelling one record block of 160 samples in place.
#include "src/dsp/voice_agc.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace {

// Speech-like level changes: a few blocks of noise at different amplitudes.
std::array<int16_t, 160 * 8> make_input() {
  std::array<int16_t, 160 * 8> input{};
  uint32_t lcg = 1;
  const int32_t amplitudes[] = {300, 3000, 12000, 32767, 1000, 100, 20000, 5000};
  for (std::size_t i = 0; i < input.size(); ++i) {
    lcg = lcg * 1664525u + 1013904223u;
    const int32_t a = amplitudes[i / 160];
    input[i] = static_cast<int16_t>(static_cast<int32_t>(lcg >> 16) % (2 * a + 1) - a);
  }
  return input;
}

void BM_ProcessSampleBlock(benchmark::State& state) {
  const auto input = make_input();
  tessic::voice_agc agc;
  std::array<int16_t, 160> block{};
  std::size_t which = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = input[which * 160 + i];
    for (auto& s : block) s = agc.process_sample(s);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
    which = (which + 1) % 8;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 160);
}
BENCHMARK(BM_ProcessSampleBlock);

}  // namespace
