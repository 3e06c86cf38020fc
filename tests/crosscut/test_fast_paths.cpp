// The block paths against the plain per-sample code they replace: the
// kernels of every set the build and CPU offer, the caller-ID decode_run, the
// DTMF detect_block_fast, the AGC process_block and the whole tool on its
// best set against the tool on the reference set (the plain code). Every
// comparison demands the same outputs, the same callbacks at the same
// samples and the same public state.
#include "src/dsp/cid_decoder.h"
#include "src/dsp/dtmf_decoder.h"
#include "src/dsp/q15.h"
#include "src/dsp/kernels/kernel_table.h"
#include "src/dsp/voice_agc.h"
#include "src/tool/vaxo_toolbox.h"

#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/recording_sink.h"
#include "tests/support/stage_state.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessic {
namespace {

using synth::to_pcm;
using testing::same_agc_state;
using testing::same_cid_state;
using testing::same_dtmf_state;
using testing::offered_kernel_sets;

std::vector<int16_t> uniform_noise(std::size_t n, uint32_t seed, int lo = -32768, int hi = 32767) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

// Random full-scale samples with runs of the extremes (-32768, 32767, 0, +-1).
std::vector<int16_t> extreme_noise(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const int16_t pick[] = {-32768, 32767, 0, 1, -1, -32767, 16, -16, 15};
  std::vector<int16_t> v(n);
  for (std::size_t i = 0; i < n;) {
    const std::size_t run = 1 + rng() % 40;
    const bool extreme = rng() % 2 == 0;
    for (std::size_t k = 0; k < run && i < n; ++k, ++i)
      v[i] = extreme ? pick[rng() % std::size(pick)] : static_cast<int16_t>(rng());
  }
  return v;
}

// ------------------------------------------------------------------ kernels

// The reference everywhere, SSE2 on every x86 build, AVX2 where the CPU has
// it; the best of them is the one in use.
TEST(KernelSets, TheBestOfferedSetIsTheActiveOne) {
  const auto sets = offered_kernel_sets();
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.front()->set, kernel_set::reference);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_NE(kernels_for(kernel_set::sse2), nullptr);
#endif
  EXPECT_EQ(&active_kernels(), sets.back());
}

TEST(FastQ15Kernels, FirMatchesThePlainSumForEveryLengthAndExtremes) {
  std::mt19937 rng(3);
  for (const std::size_t taps : {1u, 3u, 5u, 15u, 31u, 32u, 33u}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<int16_t> c = trial % 3 == 0 ? extreme_noise(taps, rng()) : uniform_noise(taps, rng());
      if (trial % 4 == 1) c[0] = 0, c[taps - 1] = 0;
      // Both sides of the one-product range [-16384, 16383], the rest small.
      const int16_t edges[] = {-16385, -16384, 16383, 16384, -32768, 32767, 8000, -8000};
      if (trial % 5 == 2)
        for (std::size_t k = 0; k < taps; ++k) c[k] = edges[(k + static_cast<std::size_t>(trial)) % std::size(edges)];
      const std::size_t n = rng() % 200;
      const std::vector<int16_t> x = trial % 2 ? extreme_noise(taps - 1 + n, rng()) : uniform_noise(taps - 1 + n, rng());
      std::vector<int16_t> want(n);
      for (std::size_t j = 0; j < n; ++j) {
        int32_t acc = 0;  // the low 16 bits of the sum are all that is kept
        for (std::size_t k = 0; k < taps; ++k) acc += static_cast<int16_t>(q15_mul(c[k], x[j + taps - 1 - k]));
        want[j] = cut16(acc);
      }
      for (const kernel_table* set : offered_kernel_sets()) {
        std::vector<int16_t> y(n + 1, 77);
        set->fir_block(c.data(), taps, x.data(), y.data(), n);
        ASSERT_EQ(y[n], 77) << "wrote past the end";
        y.pop_back();
        ASSERT_EQ(y, want) << kernel_set_name(set->set) << ", " << taps << " taps";
      }
    }
  }
}

TEST(FastQ15Kernels, ResonatorsScaleAndMagnitudeMatchThePortableCode) {
  std::mt19937 rng(4);
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t n = rng() % 170;
    const auto x = trial % 2 ? extreme_noise(n, rng()) : uniform_noise(n, rng());
    int16_t coefs[8], a[8][2], b[8][2];
    const auto c = extreme_noise(8, rng());
    const auto s = uniform_noise(16, rng());
    for (int k = 0; k < 8; ++k) coefs[k] = c[k], a[k][0] = b[k][0] = s[2 * k], a[k][1] = b[k][1] = s[2 * k + 1];
    // Both sides of the one-product range [-16384, 16383] and the extremes,
    // in every lane.
    const int16_t edges[] = {-16385, -16384, 16383, 16384, -32768, 32767, 8000, -8000};
    if (trial % 4 == 3)
      for (int k = 0; k < 8; ++k) coefs[k] = edges[(k + trial / 4) % 8];
    // b: the resonators as written, sample by sample.
    for (std::size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 8; ++k) {
        const int16_t t = cut16(cut16(x[i] - b[k][0]) >> 1);
        b[k][0] = b[k][1];
        b[k][1] = cut16(cut16(t + cut16(q15_mul(coefs[k], b[k][1]))) << 1);
      }
    }
    uint32_t magnitude = 0;
    for (const int16_t v : x) magnitude += static_cast<uint32_t>(q15_abs(v));
    // The first trials scale by the values above.
    const auto scale = static_cast<int16_t>(trial < 16 ? edges[trial % 8] : rng());
    std::vector<int16_t> scaled(n);
    for (std::size_t i = 0; i < n; ++i) scaled[i] = cut16(q15_mul(scale, x[i]));
    for (const kernel_table* set : offered_kernel_sets()) {
      SCOPED_TRACE(kernel_set_name(set->set));
      int16_t r[8][2];
      std::memcpy(r, a, sizeof a);
      set->resonators8(r, coefs, x.data(), n);
      ASSERT_EQ(std::memcmp(r, b, sizeof r), 0);
      ASSERT_EQ(set->magnitude_sum(x.data(), n), magnitude);
      std::vector<int16_t> y(n);
      set->scale_block(scale, x.data(), y.data(), n);
      ASSERT_EQ(y, scaled);
      y = x;  // in place
      set->scale_block(scale, y.data(), y.data(), n);
      ASSERT_EQ(y, scaled);
    }
  }
  const std::vector<int16_t> low(160, -32768);
  for (const kernel_table* set : offered_kernel_sets())
    EXPECT_EQ(set->magnitude_sum(low.data(), low.size()), 160u * 32768u) << kernel_set_name(set->set);
}

// The eight resonators as written, sample by sample.
void resonate_as_written(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 8; ++k) {
      const int16_t t = cut16(cut16(x[i] - state[k][0]) >> 1);
      state[k][0] = state[k][1];
      state[k][1] = cut16(cut16(t + cut16(q15_mul(coefs[k], state[k][1]))) << 1);
    }
  }
}

// Several lines' resonators side by side: every line its own coefficients
// (the one-product range's edges and the extremes among them), states and
// samples, for counts that fill the vectors of a group, leave lanes over,
// and take several groups; runs of every length around the 8-sample steps.
TEST(FastQ15Kernels, ResonatorLinesMatchTheDefinitionLineByLine) {
  std::mt19937 rng(12);
  const int16_t edges[] = {-16385, -16384, 16383, 16384, -32768, 32767, 8000, -8000};
  for (const kernel_table* set : offered_kernel_sets()) {
    for (std::size_t count = 1; count <= 40; count += count < 18 ? 1 : 11) {
      std::vector<int16_t> coefs(8 * count), state(16 * count);
      std::vector<std::vector<int16_t>> signal(count);
      for (std::size_t j = 0; j < count; ++j) {
        const auto c = j % 3 == 2 ? std::vector<int16_t>(edges, edges + 8) : extreme_noise(8, rng());
        for (int k = 0; k < 8; ++k) coefs[8 * j + static_cast<std::size_t>(k)] = c[(static_cast<std::size_t>(k) + j) % 8];
        const auto s = j % 4 == 1 ? extreme_noise(16, rng()) : uniform_noise(16, rng());
        std::copy(s.begin(), s.end(), state.begin() + static_cast<std::ptrdiff_t>(16 * j));
        signal[j] = j % 2 ? extreme_noise(420, rng()) : uniform_noise(420, rng());
      }
      auto line_state = [&](std::vector<int16_t>& v, std::size_t j) {
        return reinterpret_cast<int16_t(*)[8][2]>(v.data() + 16 * j);
      };
      auto line_coefs = [&](std::size_t j) { return reinterpret_cast<const int16_t(*)[8]>(coefs.data() + 8 * j); };
      std::vector<int16_t> want = state;
      const std::size_t lengths[] = {160, 1, 7, 8, 9, 0, 37, 15, 17, 160};
      std::size_t pos = 0;
      for (const std::size_t n : lengths) {
        std::vector<int16_t(*)[8][2]> states;
        std::vector<const int16_t(*)[8]> cs;
        std::vector<const int16_t*> xs;
        for (std::size_t j = 0; j < count; ++j) {
          states.push_back(line_state(state, j));
          cs.push_back(line_coefs(j));
          xs.push_back(signal[j].data() + pos);
          resonate_as_written(*line_state(want, j), *line_coefs(j), signal[j].data() + pos, n);
        }
        set->resonators8_lines(states.data(), cs.data(), xs.data(), count, n);
        SCOPED_TRACE(::testing::Message() << kernel_set_name(set->set) << ": " << count << " lines, samples " << pos
                                          << ".." << pos + n);
        ASSERT_EQ(state, want);
        pos += n;
      }
    }
  }
}

// Element-wise product and reversed copy against their definitions, for
// every length up to a few vectors and the extremes (-32768 * -32768 wraps).
TEST(FastQ15Kernels, ProductsAndReversalMatchTheDefinitions) {
  std::mt19937 rng(9);
  for (std::size_t n = 0; n < 72; ++n) {
    for (int trial = 0; trial < 6; ++trial) {
      const std::vector<int16_t> a = trial % 2 ? extreme_noise(n, rng()) : uniform_noise(n, rng());
      const std::vector<int16_t> b = trial % 3 ? extreme_noise(n, rng()) : uniform_noise(n, rng());
      std::vector<int16_t> want_y(n), want_rev(a.rbegin(), a.rend());
      for (std::size_t i = 0; i < n; ++i) want_y[i] = cut16(q15_mul(a[i], b[i]));
      for (const kernel_table* set : offered_kernel_sets()) {
        SCOPED_TRACE(kernel_set_name(set->set));
        std::vector<int16_t> y(n + 1, 77), rev(n + 1, 77);
        set->mul_block(a.data(), b.data(), y.data(), n);
        set->reverse_copy(a.data(), n, rev.data());
        ASSERT_EQ(y[n], 77);
        ASSERT_EQ(rev[n], 77);
        y.pop_back(), rev.pop_back();
        ASSERT_EQ(y, want_y);
        ASSERT_EQ(rev, want_rev);
      }
    }
  }
}

// The bit clock's masks against their definitions, for every length up to
// a few words: level windows summing to the threshold and one either side
// (also across the older magnitudes), d = 0, runs of -32768 (whose product
// with itself wraps negative), offsets whose difference leaves 16 bits at
// either end (held at 32767 and -32767) or is exactly -32768 (kept), y = 0.
// Nothing is written outside d[0..n), mag[0..n) and the words that hold n
// bits, and no bit is set from n on.
TEST(FastQ15Kernels, ClockMasksMatchTheDefinitions) {
  constexpr int32_t low_sum = cid_decoder::kLowLevelSum;
  std::mt19937 rng(21);
  int at_threshold = 0, below_by_one = 0, wrapped_edges = 0, held_high = 0, held_low = 0, exact_low = 0, zeros = 0;
  for (std::size_t n = 0; n <= 100; ++n) {
    for (int trial = 0; trial < 10; ++trial) {
      const int16_t offsets[] = {0, 8, -32768, 32767, 20, static_cast<int16_t>(rng())};
      const int16_t offset = offsets[static_cast<std::size_t>(trial) % std::size(offsets)];
      // The differences d (older one first), then y = d + offset.
      std::vector<int16_t> dv = trial % 3 == 0 ? uniform_noise(n + 7, rng()) : extreme_noise(n + 7, rng());
      if (trial % 3 == 1) {  // magnitudes around 20, so that windows sum to about 140
        const int16_t pick[] = {20, -20, 19, -21, 21, 0, 20, -32768, -32768, 20};
        for (auto& v : dv) v = pick[rng() % std::size(pick)];
      }
      std::vector<int16_t> y(n);
      for (std::size_t i = 0; i < n; ++i) y[i] = cut16(dv[7 + i] + offset);
      std::vector<int16_t> d(n + 2, 77);
      std::vector<uint16_t> mag(n + 7, 77);
      d[0] = dv[6];
      for (std::size_t i = 0; i < 6; ++i) mag[i] = static_cast<uint16_t>(q15_abs(dv[1 + i]));
      const std::size_t words = (n + 31) / 32;
      std::vector<uint32_t> want_low(words + 1, 0), want_edge(words + 1, 0), want_zero(words + 1, 0);
      std::vector<int16_t> want_d = d;
      std::vector<uint16_t> want_mag = mag;
      for (std::size_t i = 0; i < n; ++i) {
        const int32_t diff = static_cast<int32_t>(y[i]) - offset;
        want_d[1 + i] = static_cast<int16_t>(diff > 32767 ? 32767 : diff < -32768 ? -32767 : diff);
        held_high += diff > 32767;
        held_low += diff < -32768;
        exact_low += diff == -32768;
        zeros += y[i] == 0;
        if (y[i] == 0) want_zero[i / 32] |= 1u << (i % 32);
        want_mag[6 + i] = static_cast<uint16_t>(q15_abs(want_d[1 + i]));
        int32_t sum = 0;
        for (std::size_t k = i; k <= i + 6; ++k) sum += want_mag[k];
        at_threshold += sum == low_sum;
        below_by_one += sum == low_sum - 1;
        if (sum < low_sum) want_low[i / 32] |= 1u << (i % 32);
        if (cut16(q15_mul(want_d[1 + i], want_d[i])) < 0) want_edge[i / 32] |= 1u << (i % 32);
        wrapped_edges += want_d[1 + i] == -32768 && want_d[i] == -32768;
      }
      want_low[words] = want_edge[words] = want_zero[words] = 0xdeadbeef;
      for (const kernel_table* set : offered_kernel_sets()) {
        SCOPED_TRACE(::testing::Message() << kernel_set_name(set->set) << ", n " << n << ", trial " << trial);
        std::vector<int16_t> got_d = d;
        std::vector<uint16_t> got_mag = mag;
        std::vector<uint32_t> low(words + 1, 0x5555aaaa), edge(words + 1, 0xaaaa5555), zero(words + 1, 0x5a5a5a5a);
        low[words] = edge[words] = zero[words] = 0xdeadbeef;
        set->clock_masks(y.data(), offset, got_d.data() + 1, got_mag.data() + 6, low_sum, low.data(), edge.data(),
                         zero.data(), n);
        ASSERT_EQ(got_d, want_d);
        ASSERT_EQ(got_mag, want_mag);
        ASSERT_EQ(low, want_low);
        ASSERT_EQ(edge, want_edge);
        ASSERT_EQ(zero, want_zero);
      }
    }
  }
  EXPECT_GT(at_threshold, 0);
  EXPECT_GT(below_by_one, 0);
  EXPECT_GT(wrapped_edges, 0);
  EXPECT_GT(held_high, 0);
  EXPECT_GT(held_low, 0);
  EXPECT_GT(exact_low, 0);
  EXPECT_GT(zeros, 0);
}

// The caller-ID block path divides once where q15_div takes fifteen steps;
// the two agree on every dividend and level normalise_level can form.
TEST(FastQ15Kernels, DivisionByLevelEqualsTheStepwiseQuotient) {
  for (int32_t b = 1; b < 2048; ++b) {
    for (int32_t a = -2048; a < 2048; ++a) {
      const int32_t want = q15_div(static_cast<int16_t>(a), static_cast<int16_t>(b));
      const int32_t got = a <= 0 ? 0 : a >= b ? 32767 : (a << 15) / b;
      ASSERT_EQ(got, want) << a << " / " << b;
    }
  }
}

// The normalisation kernel against the stepwise rule, in every vector lane:
// random runs, and for every level below 2048 a run whose one non-zero
// sample sits at, below or above the saturation point (a = level).
int16_t normalised_by_rule(int16_t x, int32_t sum) {
  int32_t level = sum >> 5;
  if (level == 0) level = 1;
  if (level >= 2048) return x;
  if (x > 0) return q15_div(cut16(q15_mul(2048, x)), cut16(level));
  return cut16(-q15_div(cut16(q15_mul(2048, cut16(-x))), cut16(level)));
}

// sum: the magnitude sum the kernel is given for the ring raw[0..32).
void check_normalise(const std::vector<int16_t>& raw, int32_t sum) {
  const std::size_t n = raw.size() - 32;
  std::vector<int16_t> want(n);
  for (std::size_t j = 0, s = static_cast<std::size_t>(sum); j < n; ++j) {
    s = s + static_cast<std::size_t>(q15_abs(raw[32 + j])) - static_cast<std::size_t>(q15_abs(raw[j]));
    want[j] = normalised_by_rule(raw[32 + j], static_cast<int32_t>(s));
  }
  for (const kernel_table* set : offered_kernel_sets()) {
    std::vector<int16_t> out(n);
    set->normalise_block(raw.data(), sum, out.data(), n);
    ASSERT_EQ(out, want) << kernel_set_name(set->set);
  }
}

void check_normalise(const std::vector<int16_t>& raw) {
  int32_t sum = 0;
  for (std::size_t i = 0; i < 32; ++i) sum += q15_abs(raw[i]);
  check_normalise(raw, sum);
}

// Every dividend a = |x| >> 4 against every level below 2048 through the
// kernels (the vector sets divide once, rounded, and correct): runs whose
// samples repeat the ring's, so that the sum and the level stay as given,
// 32 dividends a run.
TEST(FastQ15Kernels, NormalisationForEveryDividendAndLevel) {
  for (int32_t level = 1; level < 2048; ++level) {
    for (int32_t a0 = 0; a0 <= level; a0 += 32) {
      std::vector<int16_t> raw(64);
      for (int32_t i = 0; i < 32; ++i) {
        const int32_t a = std::min(a0 + i, 2047);
        const int32_t m = 16 * a + (level + i) % 16;  // one of the sixteen magnitudes with that a
        raw[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(32 + i)] =
            static_cast<int16_t>((level + i) % 2 ? -m : m);
      }
      check_normalise(raw, 32 * level);
    }
  }
}

TEST(FastQ15Kernels, NormalisationInEveryLane) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 3000; ++trial) {
    const int span = 1 << (rng() % 16);
    auto raw = uniform_noise(32 + rng() % 170, rng(), -span, span - 1);
    if (trial % 5 == 0) raw = extreme_noise(raw.size(), rng());
    check_normalise(raw);
  }
  // Lanes 0..31: every lane of the widest set's vector of 32 samples.
  for (int32_t level = 1; level < 2048; ++level) {
    for (std::size_t lane = 0; lane < 32; ++lane) {
      for (const int32_t mag : {16 * level - 1, 16 * level, 16 * level + 15, 16 * level + 16}) {
        if (mag > 32767) continue;
        std::vector<int16_t> raw(64, 0);
        const auto x = static_cast<int16_t>(lane % 2 ? -mag : mag);
        raw[lane] = x;  // dropped as x enters: the sum stays 32 * level
        raw[32 + lane] = x;
        // The rest of the level in the window x's step sees (raw[lane + 1..]).
        for (int32_t left = 32 * level - mag, k = static_cast<int32_t>(lane) + 1; left > 0; ++k) {
          const int32_t part = std::min(left, 32767);
          raw[static_cast<std::size_t>(k)] = static_cast<int16_t>(part);
          left -= part;
        }
        check_normalise(raw);
      }
    }
  }
}

// ------------------------------------------------------------------ caller ID

class traced_decoder : public cid_decoder {
 public:
  explicit traced_decoder(bool fast) { demod_hook = !fast; reset(); }
  void OnCidData(uint8_t ch) override {
    trace.push_back("data " + std::to_string(ch) + " @" + std::to_string(at));
    if (throw_at_byte >= 0 && byte_count == throw_at_byte) throw std::runtime_error("byte");
  }
  void OnLowPassMark(int16_t dc) override { trace.push_back("mark " + std::to_string(dc) + " @" + std::to_string(at)); }
  void OnFoundCarrier(int32_t n) override { trace.push_back("carrier " + std::to_string(n) + " @" + std::to_string(at)); }
  void OnCidReset() override { trace.push_back("reset @" + std::to_string(at)); }
  std::vector<std::string> trace;
  int64_t at = 0;  // number of the sample being decoded
  int32_t throw_at_byte = -1;
};

// A decoder that watches every demodulated sample keeps demod_hook set.
class hooked_decoder : public traced_decoder {
 public:
  hooked_decoder() : traced_decoder(false) {}
  void OnDemodSample(int16_t y) override { ys.push_back(y); }
  std::vector<int16_t> ys;
};

// Feeds x to a plain decoder sample by sample and to a block-path one in runs
// of random length; either is reset when a message ends, both at the same
// random samples too. After every run the two must agree.
// setup, where given, sets both decoders' fields before the first sample.
void compare_cid(const std::vector<int16_t>& x, uint32_t seed, double reset_chance = 0.0, int32_t throw_at_byte = -1,
                 const kernel_table& kernels = active_kernels(), const std::function<void(cid_decoder&)>& setup = {}) {
  traced_decoder ref(false), fast(true);
  ref.throw_at_byte = fast.throw_at_byte = throw_at_byte;
  if (setup) setup(ref), setup(fast);
  std::mt19937 rng(seed);
  std::bernoulli_distribution extra_reset(reset_chance);
  std::size_t i = 0;
  int ended_count = 0;
  while (i < x.size()) {
    ref.at = fast.at = static_cast<int64_t>(i);
    if (reset_chance > 0 && extra_reset(rng)) {
      ref.reset();
      fast.reset();
    }
    const std::size_t len = std::min<std::size_t>(x.size() - i, 1 + rng() % 200);
    bool ended = false;
    std::size_t took = 0;
    bool fast_threw = false;
    const std::size_t traced = fast.trace.size();
    fast.at = -1;  // filled in below: a run stops right after a callback's sample
    try {
      took = fast.decode_run(x.data() + i, len, ended, kernels);
    } catch (const std::runtime_error&) {
      fast_threw = true;
    }
    bool ref_threw = false;
    std::size_t ref_took = 0;
    bool ref_ended = false;
    for (std::size_t k = 0; k < len; ++k) {
      ref.at = static_cast<int64_t>(i + k);
      ref_took = k + 1;
      try {
        ref_ended = ref.decode_sample(x[i + k]);
      } catch (const std::runtime_error&) {
        ref_threw = true;
        break;
      }
      if (ref_ended || (!fast_threw && ref_took == took)) break;
    }
    const std::string at = "@" + std::to_string(i + (fast_threw ? ref_took : took) - 1);
    for (std::size_t e = traced; e < fast.trace.size(); ++e) fast.trace[e].replace(fast.trace[e].find("@-1"), 3, at);
    ASSERT_EQ(fast_threw, ref_threw) << "at " << i;
    if (!fast_threw) {
      ASSERT_EQ(took, ref_took) << "at " << i;
      ASSERT_EQ(ended, ref_ended) << "at " << i;
    }
    ASSERT_TRUE(same_cid_state(ref, fast)) << "after sample " << i + ref_took;
    ASSERT_EQ(ref.trace, fast.trace) << "at " << i;
    i += ref_took;
    if (ref_ended) {
      ++ended_count;
      ref.at = fast.at = static_cast<int64_t>(i);
      ref.reset();
      fast.reset();
    }
    if (ref_threw) return;
  }
  (void)ended_count;
}

std::vector<int16_t> burst(const std::vector<uint8_t>& msg, synth::fsk_standard st, double dbm0, uint64_t seed,
                           synth::cid_framing f = {}) {
  synth::fsk_params p;
  p.standard = st;
  p.dbm0 = dbm0;
  p.snr_db = 30;
  p.lead_ms = 37;
  p.trail_ms = 111;
  p.seed = seed;
  p.random_phase = true;
  return to_pcm(synth::fsk_caller_id(msg, f, p));
}

std::vector<uint8_t> mdmf() {
  return synth::mdmf_message().date_time("12221830").number("0123456789").name("FAST PATH").bytes();
}

TEST(FastCidDecoder, RandomAndExtremeSignals) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    compare_cid(uniform_noise(40000, seed), seed);
    compare_cid(extreme_noise(40000, seed + 10), seed);
    compare_cid(uniform_noise(20000, seed + 20, -40, 40), seed);  // levels under 2048, quotients saturate
    compare_cid(uniform_noise(20000, seed + 30, -15, 15), seed);  // normalised to 0, level stays low
  }
}

// The bit clock's cases that the block path's masks and jumps must meet
// exactly, counted on the plain decoder: level windows at the threshold and
// one below, d = 0 and runs of -32768 with signal, quiet stretches.
struct clock_cases {
  int at_threshold = 0, below_by_one = 0, zero_with_signal = 0, min_runs = 0, quiet_starts = 0, decisions = 0;
};

class demod_watcher : public cid_decoder {
 public:
  void OnDemodSample(int16_t y) override { last_y = y; }
  int16_t last_y = 0;
};

clock_cases count_clock_cases(const std::vector<int16_t>& x, const std::function<void(cid_decoder&)>& setup) {
  demod_watcher dec;
  dec.reset();
  setup(dec);
  clock_cases n;
  bool was_low = false;
  int16_t last_d = 0;
  for (const int16_t v : x) {
    const int32_t bit_number = dec.bit_number;
    const int16_t offset = dec.dc_offset;
    if (dec.decode_sample(v)) dec.reset();
    int32_t sum = 0;
    for (const int32_t m : dec.level_window) sum += m;
    const bool low = sum < cid_decoder::kLowLevelSum;
    const int16_t d = cut16(dec.last_y - offset);
    n.at_threshold += sum == cid_decoder::kLowLevelSum;
    n.below_by_one += sum == cid_decoder::kLowLevelSum - 1;
    n.zero_with_signal += !low && d == 0;
    n.min_runs += !low && d == -32768 && last_d == -32768;
    n.quiet_starts += low && !was_low;
    n.decisions += dec.bit_number == bit_number + 1;
    if (!low) last_d = d;
    was_low = low;
  }
  return n;
}

// Bursts of noise at random levels between stretches of silence, decoded
// with slicing levels that put the silence's level window at the threshold
// and on either side of it (|d| = 20 for seven samples sums to 140), at
// d = 0, and at d = -32768 (the offset -32768, or 32767 with y = -1); and
// from clock states as a caller may set them: a wait of 0 (no test until a
// sign change), a first test at off = -10 and at off = 10 (both fail; the
// plain step takes the first sample, the jump the test), a bit number just
// below the rebase. The block path's jumps over quiet
// stretches, counted samples and decisions must stop at the same samples
// with the same state, on every kernel set.
TEST(FastCidDecoder, BitClockEdgeCases) {
  std::mt19937 rng(31);
  std::vector<int16_t> x;
  while (x.size() < 60000) {
    const int span = 1 << (rng() % 15);
    const auto burst_part = uniform_noise(20 + rng() % 200, rng(), -span, span - 1);
    x.insert(x.end(), 20 + rng() % 300, int16_t{0});
    x.insert(x.end(), burst_part.begin(), burst_part.end());
  }
  struct clock_case {
    int16_t offset;
    int32_t bit_number, since_edge, decision_wait;
  };
  constexpr int32_t near_rebase = cid_decoder::kClockRebase - 3;
  const clock_case cases[] = {
      {20, 1, 0, 4}, {19, 1, 0, 4}, {21, 1, 0, 4}, {-20, 1, 0, 4}, {0, 1, 0, 4}, {-32768, 1, 0, 4}, {32767, 1, 0, 4},
      {8, 1, 0, 4},  {20, 1, 0, 0}, {20, 1, 8, 2},  {20, 2, 8, 2},  {20, near_rebase, 20 * near_rebase / 3 - 4, 4},
  };
  for (const clock_case& k : cases) {
    const auto setup = [k](cid_decoder& d) {
      d.dc_offset = k.offset;
      d.dc_fixed = true;
      d.bit_number = k.bit_number;
      d.since_edge = k.since_edge;
      d.decision_wait = k.decision_wait;
    };
    SCOPED_TRACE(::testing::Message() << "offset " << k.offset << ", clock " << k.bit_number << " " << k.since_edge << " "
                                      << k.decision_wait);
    const clock_cases n = count_clock_cases(x, setup);
    EXPECT_GT(n.decisions, 100);
    if (k.offset > -32768 && k.offset < 32767) {
      EXPECT_GT(n.quiet_starts, 10);
    }
    if (k.offset == 20 || k.offset == 19 || k.offset == -20) {
      EXPECT_GT(n.at_threshold, 0);
      EXPECT_GT(n.below_by_one, 0);
    }
    if (k.offset == 0) {
      EXPECT_GT(n.zero_with_signal, 0);
    }
    if (k.offset == -32768 || k.offset == 32767) {
      EXPECT_GT(n.min_runs, 0);
    }
    for (const kernel_table* set : offered_kernel_sets()) {
      SCOPED_TRACE(kernel_set_name(set->set));
      compare_cid(x, static_cast<uint32_t>(k.offset) + 1, 0.0, -1, *set, setup);
    }
  }
}

// A level window that a caller filled with values no magnitude takes
// (above 65535, which a 16-bit lane would wrap, and negative): the first
// samples' level tests and the window after the run are the plain
// decoder's, on every kernel set.
// Silence first (|d| = 8, so the old entries decide the first level tests),
// in runs short enough that some old entries are still in the window when
// the run ends, then noise.
TEST(FastCidDecoder, CallerFilledLevelWindow) {
  const int32_t windows[][7] = {
      {65541, 0, 0, 0, 0, 0, 0}, {-1000, 200, 0, 0, 0, 0, 0}, {70000, 1 << 20, -7, 0, 65536, 3, 32769}, {0, 0, 0, 0, 0, 65541, 65536}};
  for (const auto& w : windows) {
    const auto setup = [&w](cid_decoder& d) { std::copy(std::begin(w), std::end(w), d.level_window); };
    for (const kernel_table* set : offered_kernel_sets()) {
      SCOPED_TRACE(::testing::Message() << kernel_set_name(set->set) << ", window " << w[0] << " " << w[6]);
      for (std::size_t n = 1; n <= 7; ++n) compare_cid(std::vector<int16_t>(n, 0), 3, 0.0, -1, *set, setup);
      std::vector<int16_t> x(40, 0);
      const auto noise = uniform_noise(4000, 41, -300, 300);
      x.insert(x.end(), noise.begin(), noise.end());
      compare_cid(x, 3, 0.0, -1, *set, setup);
    }
  }
}

// The count of zeros in a row carried into a run, as reset leaves it and as
// a caller may set it (negative, at and above the seven that make a sample
// low), then zeros of every length up to past seven from the first sample
// (the filters start empty, so y is 0 as long as x is), and stretches of
// silence between noise whose zeros of y cross the run's words: the samples
// that end a message or are skipped, on every kernel set. Slicing levels
// where seven zeros fill the level window to 140 or more (the zero test
// decides) and below it (only zeros carried in can), after a window of
// signal.
TEST(FastCidDecoder, ZeroRunCarriedIntoTheRun) {
  const int32_t counts[] = {0, -5, 3, 6, 7, 8, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  for (const int32_t count : counts) {
    for (const int16_t offset : {int16_t{40}, int16_t{20}, int16_t{-19}, int16_t{8}}) {
      for (const bool receiving : {false, true}) {
        const auto setup = [count, offset, receiving](cid_decoder& d) {
          d.zero_run = count;
          d.dc_offset = offset;
          d.dc_fixed = true;
          d.seizure_found = d.mark_found = d.receiving = receiving;
          std::fill(std::begin(d.level_window), std::end(d.level_window), 1000);
        };
        for (const kernel_table* set : offered_kernel_sets()) {
          SCOPED_TRACE(::testing::Message() << kernel_set_name(set->set) << ", count " << count << ", offset " << offset
                                            << ", receiving " << receiving);
          for (std::size_t k = 0; k <= 9; ++k) {
            std::vector<int16_t> x(k, 0);
            for (int part = 0; part < 6; ++part) {
              const auto noise = uniform_noise(100 + 37 * static_cast<std::size_t>(part), static_cast<uint32_t>(k * 10 + part), -3000, 3000);
              x.insert(x.end(), noise.begin(), noise.end());
              x.insert(x.end(), 44 + 2 * static_cast<std::size_t>(part), int16_t{0});
            }
            compare_cid(x, static_cast<uint32_t>(k) + 7, 0.0, -1, *set, setup);
          }
        }
      }
    }
  }
}

TEST(FastCidDecoder, HistoryAppendEqualsPushBackAcrossTheRingBoundary) {
  std::mt19937 rng(12);
  cid_decoder::history_ring a, b;
  int16_t next = 0;
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = round % 50 == 49 ? 600 : rng() % 170;
    std::vector<int16_t> y(n);
    for (auto& v : y) v = next++;
    for (const int16_t v : y) a.push_back(v);
    b.append(y.data(), y.size());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << round;
    if (round % 97 == 96) a.clear(), b.clear();
  }
}

// Every level below 2048 with dividends at, just below and just above it
// (saturation at a == level, 32767 not 32768), both signs and -32768.
TEST(FastCidDecoder, NormalisationAtEveryLevel) {
  traced_decoder ref(false), fast(true);
  for (int32_t level = 1; level < 2048; ++level) {
    for (const int32_t mag : {16 * level - 1, 16 * level, 16 * level + 15, 16 * level + 16, 16 * level + 40, 32768}) {
      for (const int32_t sign : {1, -1}) {
        const int32_t v = sign * mag;
        if (v < -32768 || v > 32767) continue;
        const int32_t others = 32 * level - std::abs(v);  // the ring's other 31 magnitudes
        if (others < 0) continue;
        for (cid_decoder* d : {static_cast<cid_decoder*>(&ref), static_cast<cid_decoder*>(&fast)}) {
          d->reset();
          d->norm_pos = 5;
          for (int k = 0; k < 32; ++k) d->norm_ring[k] = 0;
          for (int k = 0, left = others; k < 32; ++k) {
            if (k == 5) continue;
            const int16_t part = static_cast<int16_t>(std::min(left, 32767));
            d->norm_ring[k] = static_cast<int16_t>(k % 2 ? part : -part);
            left -= part;
          }
        }
        const auto x = static_cast<int16_t>(v);
        bool ended = false;
        ref.decode_sample(x);
        ASSERT_EQ(fast.decode_run(&x, 1, ended), 1u);
        ASSERT_EQ(ref.input_delay[0], fast.input_delay[0]) << "level " << level << " x " << v;
        ASSERT_TRUE(same_cid_state(ref, fast));
      }
    }
  }
}

TEST(FastCidDecoder, WholeMessagesBothStandardsAndLevels) {
  std::vector<int16_t> x;
  uint64_t seed = 1;
  for (const auto st : {synth::fsk_standard::bell202, synth::fsk_standard::v23}) {
    for (const double dbm0 : {-40.0, -20.0, -5.0, 2.0}) {
      const auto b = burst(mdmf(), st, dbm0, seed++);
      x.insert(x.end(), b.begin(), b.end());
    }
  }
  compare_cid(x, 5);
  compare_cid(x, 6, 0.01);  // with resets in the middle of runs
  for (const kernel_table* set : offered_kernel_sets()) {
    SCOPED_TRACE(kernel_set_name(set->set));
    compare_cid(x, 7, 0.0, -1, *set);
  }
}

TEST(FastCidDecoder, ThreeHundredCharacterLimitAndLongHistory) {
  std::vector<uint8_t> chars(305);
  for (std::size_t i = 0; i < chars.size(); ++i) chars[i] = static_cast<uint8_t>(i);
  synth::cid_framing f;
  f.seizure_bits = 700;  // the history ring wraps several times before the estimate
  compare_cid(burst(chars, synth::fsk_standard::bell202, -15, 9, f), 7);
  f.seizure_bits = 120;
  f.extra_mark_bits = 3;
  compare_cid(burst(chars, synth::fsk_standard::v23, -15, 10, f), 8);
}

TEST(FastCidDecoder, ExceptionFromACallbackLeavesTheSameState) {
  for (const int32_t n : {1, 2, 7, 40}) compare_cid(burst(mdmf(), synth::fsk_standard::bell202, -15, 11), 9, 0.0, n);
}

TEST(FastCidDecoder, DemodHookKeepsTheSampleBySampleCalls) {
  const auto x = burst(mdmf(), synth::fsk_standard::bell202, -15, 12);
  hooked_decoder ref, fast;
  for (const int16_t v : x)
    if (ref.decode_sample(v)) ref.reset();
  for (std::size_t i = 0; i < x.size();) {
    bool ended = false;
    const std::size_t took = fast.decode_run(x.data() + i, x.size() - i, ended);
    ASSERT_EQ(took, 1u);
    if (ended) fast.reset();
    i += took;
  }
  EXPECT_EQ(ref.ys, fast.ys);
  EXPECT_EQ(ref.trace, fast.trace);
  EXPECT_TRUE(same_cid_state(ref, fast));
}

// ---------------------------------------------------------------------- DTMF

class FastDtmf : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_private_profile("fast-dtmf"); }
};

TEST_F(FastDtmf, KeysNoiseExtremesAndBothHookStates) {
  std::vector<int16_t> x;
  for (const double dbm0 : {-30.0, -10.0, 0.0, 3.0}) {
    auto keys = synth::dtmf_sequence("1A*#90D", {.dbm0 = dbm0, .twist_db = 2, .tone_ms = 70, .pause_ms = 50});
    synth::add_noise_snr(keys, 25, 3);
    const auto pcm = to_pcm(keys);
    x.insert(x.end(), pcm.begin(), pcm.end());
  }
  for (const auto& v : {uniform_noise(16000, 1), extreme_noise(16000, 2), uniform_noise(8000, 3, -40, 40),
                        std::vector<int16_t>(1600, -32768), std::vector<int16_t>(1600, 32767)})
    x.insert(x.end(), v.begin(), v.end());
  // Blocks whose magnitude sum sits at the scaling limit (5120) and just above.
  for (const int16_t m : {32, 33}) {
    std::vector<int16_t> b(160, m);
    if (m == 32) b[0] = 32;
    x.insert(x.end(), b.begin(), b.end());
  }
  x.resize(x.size() / 160 * 160);
  for (const kernel_table* set : offered_kernel_sets()) {
    for (const bool off_hook : {false, true}) {
      SCOPED_TRACE(::testing::Message() << kernel_set_name(set->set) << (off_hook ? ", off hook" : ", on hook"));
      dtmf_decoder ref, fast;
      ref.init();
      fast.init();
      int reported = 0;
      for (std::size_t i = 0; i < x.size(); i += 160) {
        int16_t c1 = 99, c2 = 99;
        const bool r1 = ref.detect_block(x.data() + i, &c1, off_hook);
        const bool r2 = fast.detect_block_fast(x.data() + i, &c2, off_hook, *set);
        ASSERT_EQ(r1, r2) << i;
        ASSERT_EQ(c1, c2) << i;
        ASSERT_TRUE(same_dtmf_state(ref, fast)) << i;
        reported += r1;
      }
      EXPECT_GT(reported, 10) << "the keys were not detected at all";
    }
  }
}

TEST_F(FastDtmf, NullDigitAndChangedCoefficients) {
  dtmf_decoder ref, fast;
  ref.init();
  fast.init();
  for (int k = 0; k < 8; ++k) ref.tone_coefs[k] = fast.tone_coefs[k] = static_cast<int16_t>(-32768 + 9000 * k);
  const auto x = extreme_noise(160 * 50, 5);
  for (std::size_t i = 0; i < x.size(); i += 160) {
    ASSERT_EQ(ref.detect_block(x.data() + i, nullptr, i % 320 == 0), fast.detect_block_fast(x.data() + i, nullptr, i % 320 == 0));
    ASSERT_TRUE(same_dtmf_state(ref, fast));
  }
}

// ----------------------------------------------------------------------- AGC

void compare_agc_lanes(const std::vector<int16_t>& x, const voice_agc& start, const std::vector<int16_t>& want,
                       const voice_agc& ref);

// The block path on every kernel set against the plain step.
void compare_agc(const std::vector<int16_t>& x, const voice_agc& start, uint32_t seed) {
  const std::vector<const kernel_table*> sets = offered_kernel_sets();
  voice_agc ref = start;
  std::vector<voice_agc> fast(sets.size(), start);
  std::mt19937 rng(seed);
  std::vector<int16_t> a = x;
  std::vector<std::vector<int16_t>> b(sets.size(), x);
  for (std::size_t i = 0; i < x.size();) {
    const std::size_t len = std::min<std::size_t>(x.size() - i, rng() % 200);
    for (std::size_t k = i; k < i + len; ++k) a[k] = ref.process_sample(a[k]);
    for (std::size_t s = 0; s < sets.size(); ++s) {
      fast[s].process_block(b[s].data() + i, len, *sets[s]);
      ASSERT_TRUE(same_agc_state(ref, fast[s])) << kernel_set_name(sets[s]->set) << ", after " << i + len;
    }
    i += len;
  }
  for (std::size_t s = 0; s < sets.size(); ++s) ASSERT_EQ(a, b[s]) << kernel_set_name(sets[s]->set);
  // A block's worth through the lanes.
  if (x.size() <= kAgcLineSamples) {
    voice_agc lane_ref = start;
    std::vector<int16_t> want = x;
    for (int16_t& v : want) v = lane_ref.process_sample(v);
    compare_agc_lanes(x, start, want, lane_ref);
  }
}

// The same samples through the lanes of several lines (agc_level_lines) on
// every kernel set, where the lanes take the state: the case in the first
// and the last of five lines, the others from other states.
void compare_agc_lanes(const std::vector<int16_t>& x, const voice_agc& start, const std::vector<int16_t>& want,
                       const voice_agc& ref) {
  double fresh = 0.0;
  if (!start.lanes_apply(fresh) || x.size() > kAgcLineSamples) return;
  for (const kernel_table* set : offered_kernel_sets()) {
    std::vector<voice_agc> agc(5, start);
    agc[1].gain = 3.0f;
    agc[2].out_power = 0.5f;
    agc[3] = voice_agc();
    std::vector<std::vector<int16_t>> blocks(5, x);
    std::vector<voice_agc*> agcs;
    std::vector<int16_t*> ptrs;
    for (std::size_t j = 0; j < 5; ++j) {
      agcs.push_back(&agc[j]);
      ptrs.push_back(blocks[j].data());
    }
    set->agc_level_lines(agcs.data(), ptrs.data(), 5, x.size(), fresh);
    for (const std::size_t j : {std::size_t{0}, std::size_t{4}}) {
      ASSERT_EQ(want, blocks[j]) << kernel_set_name(set->set) << " lanes, line " << j;
      ASSERT_TRUE(same_agc_state(ref, agc[j])) << kernel_set_name(set->set) << " lanes, line " << j;
    }
  }
}

// One step from a given state through the block path on every kernel set,
// and through the lanes.
void compare_agc_single_step(const voice_agc& start, int16_t x) {
  voice_agc ref = start;
  const int16_t want = ref.process_sample(x);
  for (const kernel_table* set : offered_kernel_sets()) {
    voice_agc fast = start;
    int16_t y = x;
    fast.process_block(&y, 1, *set);
    ASSERT_EQ(want, y) << kernel_set_name(set->set);
    ASSERT_TRUE(same_agc_state(ref, fast)) << kernel_set_name(set->set);
  }
  compare_agc_lanes({x}, start, {want}, ref);
}

// The single step, and (for some) a 40-sample block starting there, the
// close call first in its chunk.
void compare_agc_step(const voice_agc& start, int16_t x, uint32_t seed) {
  compare_agc_single_step(start, x);
  if (::testing::Test::HasFatalFailure() || seed % 8 != 0) return;  // the block for one case in eight keeps the sweeps short
  std::vector<int16_t> block = uniform_noise(40, seed);
  block[0] = x;
  compare_agc(block, start, seed);
}

void compare_agc(const std::vector<int16_t>& x, float start_gain, uint32_t seed) {
  voice_agc start;
  start.gain = start_gain;
  compare_agc(x, start, seed);
}

TEST(FastAgc, RandomSteadyAndRunawayGains) {
  compare_agc(uniform_noise(50000, 1), 1.0f, 1);
  compare_agc(extreme_noise(50000, 2), 1.0f, 2);
  compare_agc(uniform_noise(50000, 3, -30, 30), 1.0f, 3);    // quiet: the gain climbs past 20
  compare_agc(std::vector<int16_t>(20000, 1000), 25.0f, 4);  // steady, starting above the 0.625 bound
  compare_agc(uniform_noise(5000, 5), 0.00005f, 5);          // collapsed gain restarts at unity
  // A quiet stretch pumps the gain up, then full scale: the gain swings until
  // it overflows and restarts.
  std::vector<int16_t> x(200000, 0);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = i < 150000 ? static_cast<int16_t>(i % 3) : (i % 2 ? 32767 : -32768);
  compare_agc(x, 1.0f, 6);
  compare_agc(std::vector<int16_t>(1000, 0), 1e30f, 7);
}

// Steady levels whose in_power settles on either side of the lift's band
// edges (5e-6 close_calls x = 73, 0.1 close_calls x = 10362), with a little noise.
TEST(FastAgc, LiftBandEdges) {
  for (const int level : {72, 73, 74, 10361, 10362, 10363}) {
    std::vector<int16_t> x = uniform_noise(6000, static_cast<uint32_t>(level), -1, 1);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(x[i] + (i % 2 ? level : -level));
    compare_agc(x, 1.0f, 8);
  }
}

// One sample from a state drawn at random over the ranges the loop reaches
// (gain 1e-4..25 either sign, powers down to subnormal floats, zero and
// full-scale samples): the block path's rearranged gain and output-power
// steps must round to the same floats as the plain step.
TEST(FastAgc, SingleStepsFromRandomStates) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto log_uniform = [&](double lo, double hi) {
    return static_cast<float>(lo * std::pow(hi / lo, unit(rng)));
  };
  for (int n = 0; n < 400000; ++n) {
    voice_agc start;
    start.gain = log_uniform(1e-4, 25.0) * (rng() % 8 == 0 ? -1.0f : 1.0f);
    start.in_power = rng() % 16 == 0 ? 0.0f : log_uniform(1e-44, 2.0);
    start.out_power = rng() % 16 == 0 ? 0.0f : log_uniform(1e-44, 40.0);
    const int16_t x = rng() % 8 == 0 ? int16_t{0} : static_cast<int16_t>(rng());
    SCOPED_TRACE(::testing::Message() << "case " << n);
    ASSERT_NO_FATAL_FAILURE(compare_agc_single_step(start, x));
  }
}

// The double that the plain step rounds to float, for the gain (g1 before
// rounding) and the output power: how far it lies from the nearest float
// rounding boundary, in double ulps.
uint32_t ulps_from_float_boundary(double v) {
  const uint32_t lo = static_cast<uint32_t>(std::bit_cast<uint64_t>(v)) & 0x1fffffffu;
  return lo > 0x10000000u ? lo - 0x10000000u : 0x10000000u - lo;
}

// Values steered onto float rounding boundaries, where a step that is
// rearranged but not exact would round the other way. Gain: for a random
// gain and out_power, in_power swept over adjacent floats around the value
// that makes the gain's change half a float ulp. Output power: pout * 31/32
// put exactly on a float midpoint, with the square of a small sample added
// (the gain swept finely). Each sweep must meet values within two double
// ulps of a boundary, or it tests nothing.
TEST(FastAgc, ValuesNextToFloatRoundingBoundaries) {
  const double fresh = 0.03125, k = 0.03125, t = 0.3f, eps = 0.005f;
  std::mt19937 rng(5);
  int close_calls = 0;
  for (int n = 0; n < 2000; ++n) {
    const float g = std::bit_cast<float>(static_cast<uint32_t>(0x3f800000u + (rng() & 0x7fffffu)));   // 1..2
    const float po = std::bit_cast<float>(static_cast<uint32_t>(0x3d000000u + (rng() & 0x7fffffu)));  // 1/32..1/16
    const double tp = t - static_cast<double>(po);
    const double half_ulp = 0x1p-24;  // of a float in [1, 2)
    const double s = half_ulp / g / tp / k;
    const float centre = static_cast<float>(eps * s / (1.0 - s) / (1.0 - fresh));
    for (int i = -50; i < 50; ++i) {
      voice_agc start;
      start.gain = g;
      start.out_power = po;
      start.in_power = std::bit_cast<float>(static_cast<uint32_t>(std::bit_cast<uint32_t>(centre) + i));
      // The plain step's gain before rounding (x = 0).
      const double pin1 = static_cast<float>(start.in_power - fresh * start.in_power);
      const double b = (1.0 + ((k * pin1) * tp) / (eps + pin1)) * g;
      if (ulps_from_float_boundary(b) <= 2) ++close_calls;
      SCOPED_TRACE(::testing::Message() << "gain case " << n << " " << i);
      compare_agc_step(start, 0, static_cast<uint32_t>(n));
    }
  }
  EXPECT_GT(close_calls, 0);

  close_calls = 0;
  // Mantissa 16000048 = 16 (mod 32): pout * 31/32 is exactly a midpoint
  // between two floats of its binade, the lower one even.
  const float pout = 16000048.0f * 0x1p-23f;
  for (int i = 0; i < 4000; ++i) {
    voice_agc start;
    start.gain = 0.00231f + static_cast<float>(i) * 3.25e-8f;  // g1 about 0.95 of it
    start.in_power = 0.5f;  // in_power stays outside the lift's band
    start.out_power = pout;
    voice_agc ref = start;
    ref.process_sample(1);
    // The plain step's output-power double, from the values it used.
    const double y = static_cast<float>(0.5 * static_cast<float>(static_cast<double>(ref.gain) * 1.0));
    const double yn = static_cast<float>(y * 3.0517578e-5);
    const double p = pout - fresh * (pout - (yn * 3.0) * yn);
    if (ulps_from_float_boundary(p) <= 2) ++close_calls;
    SCOPED_TRACE(::testing::Message() << "output-power case " << i);
    compare_agc_step(start, 1, static_cast<uint32_t>(i));
  }
  EXPECT_GT(close_calls, 0);
}

// State and parameter fields as a caller may set them: the block path checks
// the parameters once per block and must match the plain step for any value
// (including the ones for which it takes the plain step itself).
TEST(FastAgc, ChangedStateAndParameters) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct field_case {
    float voice_agc::*field;
    float value;
  };
  const field_case cases[] = {
      {&voice_agc::gain, nan},          {&voice_agc::gain, inf},          {&voice_agc::gain, -inf},
      {&voice_agc::gain, -25.0f},       {&voice_agc::gain, 20.0f},        {&voice_agc::gain, 0.0001f},
      {&voice_agc::gain, -0.0001f},     {&voice_agc::gain, 0.0f},         {&voice_agc::in_power, nan},
      {&voice_agc::in_power, -1.0f},    {&voice_agc::in_power, 1e-40f},   {&voice_agc::in_power, 0.1f},
      {&voice_agc::in_power, -0.00516f},  // in_power next to -epsilon: the gain step's quotient explodes
      {&voice_agc::out_power, nan},     {&voice_agc::out_power, inf},     {&voice_agc::out_power, -0.5f},
      {&voice_agc::out_power, 3e38f},   {&voice_agc::out_scale, 0.75f},   {&voice_agc::out_scale, 1e-30f},
      {&voice_agc::out_scale, 0x1p-90f}, {&voice_agc::out_scale, 0x1p-91f}, {&voice_agc::out_scale, 0x1p90f},
      {&voice_agc::out_scale, 0x1p91f},  {&voice_agc::out_scale, -2.0f},   {&voice_agc::out_scale, 0.0f},
      {&voice_agc::out_scale, inf},     {&voice_agc::out_scale, nan},     {&voice_agc::out_scale, 3e38f},
      {&voice_agc::smoothing, 1.0f},    {&voice_agc::smoothing, 0.0f},    {&voice_agc::smoothing, -1.0f},
      {&voice_agc::smoothing, 0.5f},    {&voice_agc::step, 2.0f},         {&voice_agc::step, -0.5f},
      {&voice_agc::target, 1e30f},      {&voice_agc::target, -1.0f},      {&voice_agc::epsilon, 0.0f},
      {&voice_agc::epsilon, -0.001f},   {&voice_agc::epsilon, nan},
  };
  uint32_t seed = 100;
  for (const auto& c : cases) {
    voice_agc start;
    start.*c.field = c.value;
    SCOPED_TRACE(::testing::Message() << "field value " << c.value << " seed " << seed);
    compare_agc(extreme_noise(3000, seed), start, seed);
    compare_agc(uniform_noise(3000, seed + 1, -40, 40), start, seed + 1);
    seed += 2;
  }
}

// Several lines' AGCs side by side (agc_level_lines) against the plain step
// line by line: every count up to past two full groups of the widest set,
// each line in a state of its own (random, a runaway or collapsed gain,
// infinite and NaN gains, subnormal powers, the lift's band edges) with a
// signal of its own, over blocks of 160 samples and a few shorter ones.
TEST(FastAgc, LinesSideBySideMatchThePlainStep) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float gains[] = {1.0f, 25.0f, -25.0f, 20.0f, 0.00005f, 0.0001f, -0.0001f, 0.0f, nan, inf, -inf, 1e30f, 3.5f};
  std::mt19937 rng(31);
  for (const kernel_table* set : offered_kernel_sets()) {
    for (std::size_t count = 1; count <= 70; count += count < 18 ? 1 : 13) {
      std::vector<voice_agc> ref(count), lanes(count);
      std::vector<std::vector<int16_t>> signal(count);
      for (std::size_t j = 0; j < count; ++j) {
        voice_agc& a = ref[j];
        a.gain = j < std::size(gains) ? gains[(j + count) % std::size(gains)] : static_cast<float>(rng() % 4000) / 100.0f - 20.0f;
        a.in_power = rng() % 4 == 0 ? 1e-40f : static_cast<float>(rng() % 1000) / 5000.0f;
        a.out_power = rng() % 5 == 0 ? 1e-42f : static_cast<float>(rng() % 1000) / 1000.0f;
        lanes[j] = a;
        const uint32_t seed = static_cast<uint32_t>(1000 * count + j);
        switch (j % 5) {
          case 0: signal[j] = uniform_noise(1600, seed); break;
          case 1: signal[j] = extreme_noise(1600, seed); break;
          case 2: signal[j] = uniform_noise(1600, seed, -30, 30); break;  // the gain climbs
          case 3: signal[j] = std::vector<int16_t>(1600, static_cast<int16_t>(j % 2 ? 73 : 10362)); break;
          default: signal[j] = std::vector<int16_t>(1600, 0); break;
        }
        double fresh = 0.0;
        ASSERT_TRUE(a.lanes_apply(fresh));
      }
      const std::size_t lengths[] = {160, 160, 1, 160, 37, 160, 160, 80, 160, 160};
      std::size_t pos = 0;
      for (const std::size_t n : lengths) {
        std::vector<voice_agc*> agcs;
        std::vector<int16_t*> blocks;
        for (std::size_t j = 0; j < count; ++j) {
          agcs.push_back(&lanes[j]);
          blocks.push_back(signal[j].data() + pos);
        }
        std::vector<std::vector<int16_t>> want(count);
        for (std::size_t j = 0; j < count; ++j) {
          want[j].assign(blocks[j], blocks[j] + n);
          for (int16_t& x : want[j]) x = ref[j].process_sample(x);
        }
        set->agc_level_lines(agcs.data(), blocks.data(), count, n, 1.0 - static_cast<double>(lanes[0].smoothing));
        for (std::size_t j = 0; j < count; ++j) {
          SCOPED_TRACE(::testing::Message() << kernel_set_name(set->set) << ": " << count << " lines, line " << j
                                            << ", samples " << pos << ".." << pos + n);
          ASSERT_EQ(want[j], std::vector<int16_t>(blocks[j], blocks[j] + n));
          ASSERT_TRUE(same_agc_state(ref[j], lanes[j]));
        }
        pos += n;
      }
    }
  }
}

// Which AGCs the lanes take: the parameters reset() writes, not other ones
// (the plain step or the single-line block path takes those).
TEST(FastAgc, LanesApplyToTheCheckedParametersOnly) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct field_case {
    float voice_agc::*field;
    float value;
    bool applies;
  };
  const field_case cases[] = {
      {&voice_agc::gain, nan, true},          {&voice_agc::out_scale, 1.0f, true},
      {&voice_agc::out_scale, -1.0f, true},   {&voice_agc::out_scale, 0x1p-19f, true},
      {&voice_agc::out_scale, 2.0f, false},   {&voice_agc::out_scale, 0.75f, false},
      {&voice_agc::in_power, -1.0f, false},   {&voice_agc::out_power, nan, false},
      {&voice_agc::smoothing, 0.5f, true},    {&voice_agc::smoothing, 0.9f, false},
  };
  for (const auto& c : cases) {
    voice_agc a;
    a.*c.field = c.value;
    double fresh = 0.0;
    EXPECT_EQ(c.applies, a.lanes_apply(fresh)) << c.value;
  }
  voice_agc a, b;
  EXPECT_TRUE(a.same_parameters(b));
  b.gain = 3.0f;
  b.out_power = 1.0f;
  EXPECT_TRUE(a.same_parameters(b));
  b.epsilon = 0.006f;
  EXPECT_FALSE(a.same_parameters(b));
}

// ---------------------------------------------------------------------- tool

class FastTool : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_private_profile("fast-tool"); }
};

// Two tools, one from the factory and one on the reference set (the plain
// code): the same call as host events and blocks (whole, 161 samples, 160.5,
// short) gives the same blocks back, the same sink calls and the same decoder
// state after every block.
TEST_F(FastTool, WholeCallWithEventsAndOddBlocks) {
  testing::recording_sink s_fast, s_ref;
  IVaxoTool* t_fast = create_tessic_vtool(&s_fast, 0);
  IVaxoTool* t_ref = create_tool_on(&s_ref, *kernels_for(kernel_set::reference));
  // Internal state, for the comparison only.
  auto* fast = static_cast<CVaxoTool*>(t_fast);
  auto* ref = static_cast<CVaxoTool*>(t_ref);

  std::vector<int16_t> call = burst(mdmf(), synth::fsk_standard::bell202, -15, 21);
  const auto keys = to_pcm(synth::dtmf_sequence("147*", {.dbm0 = -12}));
  const auto more = burst(mdmf(), synth::fsk_standard::v23, -25, 22);
  const auto noise = uniform_noise(8000, 23, -3000, 3000);
  for (const auto* part : {&keys, &more, &noise, &keys}) call.insert(call.end(), part->begin(), part->end());

  std::mt19937 rng(8);
  const uint32_t sizes[] = {320, 320, 320, 322, 321, 200};
  std::size_t pos = 0;
  int block_no = 0;
  while (pos + 161 <= call.size()) {
    const uint32_t bytes = sizes[rng() % std::size(sizes)];
    std::vector<int16_t> a(call.begin() + static_cast<std::ptrdiff_t>(pos), call.begin() + static_cast<std::ptrdiff_t>(pos) + 161);
    std::vector<int16_t> b = a;
    t_fast->handle_record_wave(a.data(), bytes);
    t_ref->handle_record_wave(b.data(), bytes);
    ASSERT_EQ(a, b) << "block " << block_no;
    ASSERT_TRUE(same_cid_state(*ref, *fast)) << "block " << block_no;
    ASSERT_TRUE(same_dtmf_state(*ref, *fast)) << "block " << block_no;
    ASSERT_TRUE(same_agc_state(ref->agc, fast->agc)) << "block " << block_no;
    pos += bytes / 2;
    ++block_no;
    if (block_no == 40) {
      for (IVaxoTool* t : {t_fast, t_ref}) t->handle_line_event(TESSIC_EVENT_HOOK_OFF);
    }
    if (block_no == 60) {
      for (IVaxoTool* t : {t_fast, t_ref}) t->handle_line_event(TESSIC_EVENT_HOOK_ON);
    }
    if (block_no == 61 || block_no == 150) {
      for (IVaxoTool* t : {t_fast, t_ref}) t->handle_line_event(TESSIC_EVENT_RINGING);
    }
  }
  EXPECT_EQ(s_fast.calls, s_ref.calls);
  EXPECT_GT(s_fast.count(testing::sink_call::byte), 20);
  EXPECT_GT(s_fast.count(testing::sink_call::dtmf), 1);
  t_fast->release();
  t_ref->release();
}

// A sink that throws from the third byte, and one that re-enters the tool
// from its callbacks: the same records, calls, blocks and state.
TEST_F(FastTool, ThrowingAndReentrantSinks) {
  for (const int mode : {0, 1}) {
    testing::recording_sink s[2];
    IVaxoTool* t[2] = {create_tessic_vtool(&s[0], 0), create_tool_on(&s[1], *kernels_for(kernel_set::reference))};
    int bytes[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      s[k].hook = [&, k](const testing::sink_call& c) {
        if (c.what != testing::sink_call::byte) return;
        ++bytes[k];
        if (mode == 0 && bytes[k] == 3) throw std::runtime_error("third byte");
        if (mode == 1 && bytes[k] == 2) t[k]->handle_line_event(TESSIC_EVENT_RING_CANCEL);
        if (mode == 1 && bytes[k] == 4) {
          std::vector<int16_t> nb = uniform_noise(160, 3, -500, 500);
          t[k]->handle_record_wave(nb.data(), 320);
        }
      };
    }
    std::vector<int16_t> x = burst(mdmf(), synth::fsk_standard::bell202, -15, 31);
    const auto second = burst(mdmf(), synth::fsk_standard::bell202, -15, 32);
    x.insert(x.end(), second.begin(), second.end());
    std::vector<std::vector<std::string>> logs(2);
    for (std::size_t i = 0; i + 160 <= x.size(); i += 160) {
      std::vector<int16_t> blk[2] = {{x.begin() + static_cast<std::ptrdiff_t>(i), x.begin() + static_cast<std::ptrdiff_t>(i) + 160}, {}};
      blk[1] = blk[0];
      for (int k = 0; k < 2; ++k) {
        const std::size_t before = testing::log_size();
        t[k]->handle_record_wave(blk[k].data(), 320);
        const auto f = testing::logged_funcs_since(before);
        logs[k].insert(logs[k].end(), f.begin(), f.end());
      }
      ASSERT_EQ(blk[0], blk[1]) << i;
      ASSERT_TRUE(same_cid_state(*static_cast<CVaxoTool*>(t[0]), *static_cast<CVaxoTool*>(t[1]))) << i;
    }
    EXPECT_EQ(s[0].calls, s[1].calls);
    EXPECT_EQ(logs[0], logs[1]);
    if (mode == 0) {
      EXPECT_FALSE(logs[0].empty());
    }
    for (IVaxoTool* tool : t) tool->release();
  }
}


}  // namespace
}  // namespace tessic
