// decode_sample per sample, over a caller-ID burst and over noise, and the
// back half alone (decode_demodulated) for comparison.
#include "src/dsp/cid_decoder.h"

#include "signals/cid_message.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using tessic::cid_decoder;
namespace synth = tessic::synth;

// Adding up the delivered bytes gives each run a result to hand to DoNotOptimize, so the decoding
// can't be dropped as dead code.
class counting_decoder : public cid_decoder {
 public:
  void OnCidData(uint8_t) override { ++bytes; }
  int64_t bytes = 0;
};

std::vector<int16_t> fsk_input(synth::fsk_standard st) {
  const std::vector<uint8_t> msg =
      synth::mdmf_message().date_time("12241830").number("0123456789").name("ELLA FITZGERALD").bytes();
  synth::fsk_params p;
  p.standard = st;
  p.dbm0 = -20.0;
  p.snr_db = 30.0;
  p.trail_ms = 50.0;
  return synth::to_pcm(synth::fsk_caller_id(msg, {}, p));
}

std::vector<int16_t> noise_input() { return synth::to_pcm(synth::white_noise(8000, -30.0, 99)); }

void run(benchmark::State& state, const std::vector<int16_t>& pcm) {
  counting_decoder dec;
  dec.reset();
  // One iteration decodes the whole signal. The reset after the inner loop makes the next pass
  // start from the same state, even when the signal ended in the middle of a message.
  for (auto _ : state) {
    for (const int16_t x : pcm) {
      if (dec.decode_sample(x)) dec.reset();
    }
    dec.reset();
    benchmark::DoNotOptimize(dec.bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pcm.size()));
  // Samples per second, inverted, comes out as seconds per sample; the console prints it with an
  // SI suffix such as 25n.
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(pcm.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DecodeSampleBell202(benchmark::State& state) {
  // The library may call this function several times while it looks for an iteration count; the
  // static keeps the synthesis to the first call.
  static const std::vector<int16_t> pcm = fsk_input(synth::fsk_standard::bell202);
  run(state, pcm);
}
BENCHMARK(BM_DecodeSampleBell202);

void BM_DecodeSampleV23(benchmark::State& state) {
  static const std::vector<int16_t> pcm = fsk_input(synth::fsk_standard::v23);
  run(state, pcm);
}
BENCHMARK(BM_DecodeSampleV23);

void BM_DecodeSampleNoise(benchmark::State& state) {
  static const std::vector<int16_t> pcm = noise_input();
  run(state, pcm);
}
BENCHMARK(BM_DecodeSampleNoise);

void BM_DecodeDemodulated(benchmark::State& state) {
  // The back half alone on a demodulated-looking square wave of 1200 bit/s
  // alternations.
  std::vector<int16_t> y(8000);
  // 3 * s / 20 is the bit index at 8000 / 1200 = 6.67 samples per bit. Samples 0-6 give bit 0,
  // 7-13 bit 1 and 14-19 bit 2, so runs of 7, 7 and 6 samples repeat and average to the exact
  // rate.
  for (std::size_t s = 0; s < y.size(); ++s) y[s] = (3 * s / 20) % 2 ? 1000 : -1000;
  counting_decoder dec;
  dec.reset();
  for (auto _ : state) {
    for (const int16_t v : y) {
      if (dec.decode_demodulated(v)) dec.reset();
    }
    dec.reset();
    benchmark::DoNotOptimize(dec.bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(y.size()));
}
BENCHMARK(BM_DecodeDemodulated);

}  // namespace
