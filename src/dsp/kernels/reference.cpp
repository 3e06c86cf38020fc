// The reference set: the plain loop of each kernel, on every build. The
// vector sets are held to these bits, and finish a run's tail with them.
#include "src/dsp/cid_decoder.h"
#include "src/dsp/kernels/kernel_sets.h"
#include "src/dsp/kernels/stage_block.h"
#include "src/dsp/q15.h"
#include "src/dsp/voice_agc.h"

namespace tessic::kernels_reference {

void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  for (std::size_t j = 0; j < n; ++j) {
    // The accumulator wraps at every tap: 30000 + 10000 becomes -25536. Because wrapping adds give
    // the same bits in any order, a vector build may sum the taps differently. With no taps the
    // output is 0.
    int16_t acc = 0;
    for (std::size_t k = 0; k < taps; ++k) acc = cut16(acc + cut16(q15_mul(coefs[k], x[j + taps - 1 - k])));
    y[j] = acc;
  }
}

void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 8; ++k) {
      const int16_t s2 = state[k][0];
      const int16_t s1 = state[k][1];
      // Halving here and doubling below clears the low bit of x - s2, which the vector step does
      // with a mask. For x = 100, s2 = 1, s1 = 10 and a coefficient of 16384, t goes from 49 to 54
      // and ends as 108.
      int16_t t = cut16(cut16(x[i] - s2) >> 1);
      t = cut16(cut16(t + cut16(q15_mul(coefs[k], s1))) << 1);
      state[k][0] = s1;
      state[k][1] = t;
    }
  }
}

uint32_t magnitude_sum(const int16_t* x, std::size_t n) noexcept {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(q15_abs(x[i]));
  return sum;
}

void scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) y[i] = cut16(q15_mul(scale, x[i]));
}

void mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) y[i] = cut16(q15_mul(a[i], b[i]));
}

void reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept {
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
}

void clock_masks(const int16_t* y, int16_t offset, int16_t* d, uint16_t* mag, int32_t low_sum, uint32_t* low,
                 uint32_t* edge, uint32_t* zero, std::size_t n) noexcept {
  // The loop below only sets bits, so the words must start at zero; this also leaves the last
  // word's bits past n clear.
  for (std::size_t w = 0; w < (n + 31) / 32; ++w) {
    low[w] = edge[w] = 0;
    if (zero != nullptr) zero[w] = 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = cid_decoder::remove_dc(y[i], offset);
    mag[i] = static_cast<uint16_t>(q15_abs(d[i]));
    // The window is indexed back from this sample, so at i = 0 it reads the caller's mag[-6..-1]
    // plus the value just stored. Seven magnitudes can reach 229376, hence the 32-bit sum.
    const uint16_t* window = mag + i;
    int32_t sum = 0;
    for (int k = -6; k <= 0; ++k) sum += window[k];
    const uint32_t bit = 1u << (i % 32);
    if (sum < low_sum) low[i / 32] |= bit;
    // The shift in the product rounds down, so even 1 times -1 gives -1 and counts as an edge,
    // while 1 times 1 gives 0.
    if (cut16(q15_mul(d[i], (d + i)[-1])) < 0) edge[i / 32] |= bit;
    if (zero != nullptr && y[i] == 0) zero[i / 32] |= bit;
  }
}

namespace {
// Scales x against the mean magnitude: x = -800 at level 100 gives a = 50, q = 16384 and a result
// of -16384.
inline int16_t normalised(int16_t x, int32_t level) noexcept {
  // Without this, a silent sample at level 0 would meet a >= level and come out as -32767 instead
  // of 0.
  if (level == 0) level = 1;
  if (level >= 2048) return x;
  const int32_t m = x > 0 ? x : cut16(-static_cast<int32_t>(x));  // -32768 stays -32768
  const int32_t a = m >> 4;                                         // q15_mul(2048, m)
  int32_t q = 0;
  // Ratios of one or more are capped first, as 32768 does not fit 16 bits. Below that, a is under
  // 2048, so a << 15 stays within 32 bits.
  if (a >= level)
    q = 32767;
  else if (a > 0)
    q = (a << 15) / level;
  return x > 0 ? static_cast<int16_t>(q) : cut16(-q);
}
}  // namespace

void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept {
  for (std::size_t j = 0; j < n; ++j) {
    // The sum takes in the current sample before its level is formed. From j = 32 on, the sample
    // dropped is one of the run's own.
    sum += q15_abs(raw[32 + j]) - q15_abs(raw[j]);
    out[j] = normalised(raw[32 + j], sum >> 5);
  }
}

void agc_level_block(voice_agc& agc, int16_t* samples, std::size_t n, double /*fresh*/) noexcept {
  for (std::size_t i = 0; i < n; ++i) samples[i] = agc.process_sample(samples[i]);
}

// The stages one after another.
void stage_block(stage_block_args& a) noexcept {
  constexpr std::size_t n = stage_block_args::kLength;
  // Stays at the full length when there is no caller-ID run; otherwise back_span's result replaces
  // it.
  a.cid_stop = n;
  if (cid_run* const r = a.cid) {
    // An adopted run skips the front and feedback steps and goes straight to the middle. Otherwise
    // the feedback steps run in sample order, since f carries state from one to the next.
    if (!r->adopted()) {
      r->front(0, r->chunks());
      cid_run::feedback_state f = r->feedback_start();
      for (std::size_t j = 0; j < n; ++j) r->feedback_step(j, f);
    }
    r->middle(0, r->chunks());
    a.clock = r->back_start();
    a.cid_stop = r->back_span(0, n, a.clock);
  }
  if (a.dtmf != nullptr)
    for (std::size_t i = 0; i < n; i += 2) a.dtmf->step2(i);
  // Records for the caller whether the AGC ran on a.levelled.
  a.agc_done = a.agc != nullptr;
  if (a.agc_done) agc_level_block(*a.agc, a.levelled, n, a.fresh);
}

void agc_level_lines(voice_agc* const* agcs, int16_t* const* blocks, std::size_t count, std::size_t n,
                     double /*fresh*/) noexcept {
  for (std::size_t j = 0; j < count; ++j)
    for (std::size_t i = 0; i < n; ++i) blocks[j][i] = agcs[j]->process_sample(blocks[j][i]);
}

void resonators8_lines(int16_t (*const* states)[8][2], const int16_t (*const* coefs)[8], const int16_t* const* x,
                       std::size_t count, std::size_t n) noexcept {
  for (std::size_t j = 0; j < count; ++j) resonators8(*states[j], *coefs[j], x[j], n);
}

}  // namespace tessic::kernels_reference
