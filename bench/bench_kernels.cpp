// Each kernel of each kernel set the CPU offers, on the run shapes the
// caller-ID and DTMF block paths give it (a 160-sample block: the FIRs over
// 96 + 64 and 160 samples, the normalisation over 96 + 64, the reversed
// delay lines of 31 and 15 words), so that a set's entry is kept only where
// it beats the narrower one. Inputs are noise over the whole 16-bit range;
// the time per call hardly depends on the values (no kernel branches on
// them).
//   bench_kernels --benchmark_filter='/avx512$'
#include "src/dsp/cid_coefficients.h"
#include "src/dsp/kernels/kernel_table.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tessic;

constexpr std::size_t kBlock = 160;

std::vector<int16_t> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> v(n);
  for (int16_t& s : v) s = static_cast<int16_t>(rng());
  return v;
}

struct inputs {
  std::vector<int16_t> x = noise(kBlock + 64, 1), b = noise(kBlock + 64, 2), y = std::vector<int16_t>(kBlock + 64);
  std::vector<int32_t> mag = std::vector<int32_t>(kBlock + 64);
  // The caller-ID filters' own coefficients (one- and two-product taps as
  // the decoder has them); the feed-forward half is the section's first three.
  std::vector<int16_t> coefs31{kCidInputCoefs, kCidInputCoefs + 31}, coefs15{kCidLowpassCoefs, kCidLowpassCoefs + 15},
      coefs3{kCidDiscCoefs, kCidDiscCoefs + 3};
};

const inputs& in() {
  static const inputs i;
  return i;
}

template <class F>
void run(benchmark::State& state, const kernel_table& k, F&& f) {
  inputs io = in();
  for (auto _ : state) {
    f(k, io);
    benchmark::DoNotOptimize(io.y.data());
    benchmark::DoNotOptimize(io.mag.data());
    benchmark::ClobberMemory();
  }
}

struct kernel_case {
  const char* name;
  void (*call)(const kernel_table&, inputs&);
};

const kernel_case kCases[] = {
    {"fir31_96_64",
     [](const kernel_table& k, inputs& io) {
       k.fir_block(io.coefs31.data(), 31, io.x.data(), io.y.data(), 96);
       k.fir_block(io.coefs31.data(), 31, io.x.data() + 96, io.y.data() + 96, 64);
     }},
    {"fir15_160", [](const kernel_table& k, inputs& io) { k.fir_block(io.coefs15.data(), 15, io.x.data(), io.y.data(), 160); }},
    {"fir3_96_64",
     [](const kernel_table& k, inputs& io) {
       k.fir_block(io.coefs3.data(), 3, io.x.data(), io.y.data(), 96);
       k.fir_block(io.coefs3.data(), 3, io.x.data() + 96, io.y.data() + 96, 64);
     }},
    {"normalise_96_64",
     [](const kernel_table& k, inputs& io) {
       k.normalise_block(io.x.data(), 1 << 19, io.y.data(), 96);
       k.normalise_block(io.x.data() + 96, 1 << 16, io.y.data() + 96, 64);
     }},
    {"magnitude_sum_32_80_80",
     [](const kernel_table& k, inputs& io) {
       io.y[0] = static_cast<int16_t>(k.magnitude_sum(io.x.data(), 32) + k.magnitude_sum(io.x.data(), 80) +
                                      k.magnitude_sum(io.x.data() + 80, 80));
     }},
    {"scale_160", [](const kernel_table& k, inputs& io) { k.scale_block(12345, io.x.data(), io.y.data(), 160); }},
    {"mul_160", [](const kernel_table& k, inputs& io) { k.mul_block(io.x.data(), io.b.data(), io.y.data(), 160); }},
    {"clock_masks_160",
     [](const kernel_table& k, inputs& io) {
       uint32_t low[5], edge[5], zero[5];
       k.clock_masks(io.x.data() + 8, 77, io.y.data() + 8, reinterpret_cast<uint16_t*>(io.mag.data()) + 8, 900, low, edge,
                     zero, 160);
       io.y[0] = static_cast<int16_t>(low[2] ^ edge[3] ^ zero[4]);
     }},
    {"reverse_31_15",
     [](const kernel_table& k, inputs& io) {
       k.reverse_copy(io.x.data(), 31, io.y.data());
       k.reverse_copy(io.x.data() + 40, 15, io.y.data() + 40);
     }},
    {"resonators8_160",
     [](const kernel_table& k, inputs& io) {
       int16_t state[8][2] = {};
       const int16_t c[8] = {27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315};
       k.resonators8(state, c, io.x.data(), 160);
       io.y[0] = state[3][1];
     }},
    // Eight lines' resonators side by side (each line's samples 8 apart).
    {"resonators8_lines_8x160",
     [](const kernel_table& k, inputs& io) {
       int16_t state[8][8][2] = {};
       const int16_t c[8] = {27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315};
       int16_t(*states[8])[8][2];
       const int16_t(*coefs[8])[8];
       const int16_t* x[8];
       for (std::size_t j = 0; j < 8; ++j) {
         states[j] = &state[j];
         coefs[j] = &c;
         x[j] = io.x.data() + 8 * j;
       }
       k.resonators8_lines(states, coefs, x, 8, 160);
       io.y[0] = state[5][3][1];
     }},
};

const int registered = [] {
  for (const kernel_set set : {kernel_set::reference, kernel_set::sse2, kernel_set::avx2, kernel_set::avx512}) {
    const kernel_table* k = kernels_for(set);
    if (k == nullptr) continue;
    for (const kernel_case& c : kCases) {
      const std::string name = std::string("BM_kernel/") + c.name + "/" + kernel_set_name(set);
      benchmark::RegisterBenchmark(name.c_str(), [k, call = c.call](benchmark::State& s) { run(s, *k, call); });
    }
  }
  return 0;
}();

}  // namespace
