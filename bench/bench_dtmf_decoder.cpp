// Time of dtmf_decoder::detect_block per 160-sample record block, for silence,
// white noise, a steady key and a key sequence in noise. Each iteration
// analyses one block; the signal is one second long and is cycled.
#include "src/dsp/dtmf_decoder.h"

#include "signals/dtmf_generator.h"
#include "signals/signal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using tessic::dtmf_decoder;
namespace synth = tessic::synth;

constexpr std::size_t kSamples = 8000;

std::vector<int16_t> signal_for(int kind) {
  switch (kind) {
    case 0:
      return synth::to_pcm(synth::silence(kSamples));
    case 1:
      return synth::to_pcm(synth::white_noise(kSamples, -20.0, 1));
    case 2: {
      synth::dtmf_params p;
      p.tone_ms = 1000.0;
      p.pause_ms = 0.0;
      return synth::to_pcm(synth::dtmf_key('5', p));
    }
    default: {
      synth::signal s = synth::dtmf_sequence("0123456789ABCD*#", {-10.0, 0.0, 0.0, 60.0, 60.0});
      s.resize(kSamples);
      synth::add_noise_snr(s, 20.0, 2);
      return synth::to_pcm(s);
    }
  }
}

void BM_DetectBlock(benchmark::State& state, int kind) {
  // The default row threshold, never the user's profile: this path can be
  // neither read nor written.
  ::setenv("TESSIC_VAXO_INI", "/dev/null/tessic_vaxo.ini", 1);
  const std::vector<int16_t> pcm = signal_for(kind);
  dtmf_decoder d;
  d.init();
  const std::size_t blocks = pcm.size() / TESSIC_BLOCK_SAMPLES;
  std::size_t b = 0;
  int64_t keys = 0;
  for (auto _ : state) {
    int16_t digit = 0;
    keys += d.detect_block(&pcm[b * TESSIC_BLOCK_SAMPLES], &digit, true);
    benchmark::DoNotOptimize(digit);
    b = b + 1 == blocks ? 0 : b + 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["keys_per_block"] = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_DetectBlock, silence, 0);
BENCHMARK_CAPTURE(BM_DetectBlock, noise_m20dBm0, 1);
BENCHMARK_CAPTURE(BM_DetectBlock, steady_key, 2);
BENCHMARK_CAPTURE(BM_DetectBlock, keys_in_noise_snr20, 3);

}  // namespace
