// The kernel layer: the block kernels of the Q15 stages and the AGC's block
// loop, each with a plain reference and, on x86, builds per instruction set.
//
// The Q15 kernels compute the same arithmetic as the per-sample code (every
// product cut to its low 16 bits, 16-bit accumulators that wrap) for a run of
// samples at once; the AGC's block loop computes process_sample's bits with
// the state carried in double registers. Sets:
//  - reference: the plain loops (reference.cpp), on every build;
//  - sse2 (sse2.cpp, x86 only): every kernel eight samples or eight
//    resonators a vector, the AGC loop on single SSE2 lanes;
//  - avx2 (avx2.cpp, x86 only, used where the CPU has AVX2): every Q15
//    kernel but the resonators sixteen lanes wide, the resonators with VEX
//    three-operand forms, the AGC loop's per-sample terms four doubles
//    wide; the tails go to the SSE2 kernels;
//  - avx512 (avx512.cpp, x86 only, used where the CPU has AVX-512 F, BW and
//    VL and the system saves the zmm state): every Q15 kernel thirty-two
//    lanes wide with masked tails, the normalisation's quotients eight
//    doubles per division, the reversed copies by vpermw, the AGC loop and
//    the block schedule with EVEX encodings; the resonators are AVX2's.
// One CPU probe picks the best set once (kernel_table.cpp); every set gives
// the same bits as the reference, which the fast-path tests check for every
// set the build and the CPU offer.
//
// Why 16-bit lanes are exact: the low 16 bits of (a * b) >> 15 are bits 15..30
// of the 32-bit product, i.e. (mulhi << 1) | (mullo >> 15) with a logical
// shift; and wrapping 16-bit adds give the low 16 bits of any sum, in any order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessic {

class voice_agc;
struct stage_block_args;

enum class kernel_set : uint8_t { reference, sse2, avx2, avx512 };

// agc_level_lines: at most this many samples a block (a record block).
constexpr std::size_t kAgcLineSamples = 160;

struct kernel_table {
  kernel_set set;

  // FIR over a run: y[j] = sum over k of cut16(q15_mul(coefs[k], x[j + taps - 1 - k])),
  // summed with wrap-around, for j = 0..n-1. x holds taps - 1 older samples
  // ahead of the run; coefs[0] applies to the newest. Zero taps are skipped
  // (they add nothing).
  void (*fir_block)(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept;

  // The eight DTMF resonators over a block: per sample x and tone k,
  //   t = cut16(cut16(cut16(x - s2) >> 1) + cut16(q15_mul(c[k], s1))) << 1 (cut),
  //   s2 = s1, s1 = t.
  // state[k][0] is s2, state[k][1] is s1.
  void (*resonators8)(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept;

  // The caller-ID level normalisation over a run. raw holds the 32 samples of
  // the magnitude ring, oldest first, then the run's n samples; sum is the
  // ring's magnitude sum. For each run sample x (raw[32 + j]) the ring drops
  // raw[j] and takes x, level = max(1, sum >> 5), and
  //   out[j] = x                              if level >= 2048,
  //          = +-q15_div(|x| >> 4, level)     otherwise (sign of x; -32768 -> 0),
  // computed as floor(a * 32768 / level) for 0 < a < level, 32767 for
  // a >= level and 0 for a <= 0, which is what q15_div's fifteen steps give.
  void (*normalise_block)(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept;

  // Sum of |x[i]| (-32768 counts 32768) over n samples.
  uint32_t (*magnitude_sum)(const int16_t* x, std::size_t n) noexcept;

  // y[i] = cut16(q15_mul(scale, x[i])); y may equal x.
  void (*scale_block)(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept;

  // y[i] = cut16(q15_mul(a[i], b[i])).
  void (*mul_block)(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept;

  // The bit clock's per-sample tests over a run, ahead: for i in [0, n)
  //   d[i] = cid_decoder::remove_dc(y[i], offset) (y - offset held to
  //          -32767..32767 where it leaves 16 bits; exactly -32768 kept)
  //          and mag[i] = q15_abs(d[i]) (0..32768);
  //   bit i of low:  mag[i - 6] + ... + mag[i] < low_sum (the level window);
  //   bit i of edge: cut16(q15_mul(d[i], d[i - 1])) < 0 (opposite signs, or
  //                  both -32768);
  //   bit i of zero: y[i] == 0 (not formed where zero is null).
  // d[-1] and mag[-6..-1] are the caller's (the older samples). The bits go
  // into 32-bit words, bit i % 32 of word i / 32; the last word's bits from
  // n on are zero. low_sum is 1..65535 (sums are kept saturated at 65535).
  void (*clock_masks)(const int16_t* y, int16_t offset, int16_t* d, uint16_t* mag, int32_t low_sum, uint32_t* low,
                      uint32_t* edge, uint32_t* zero, std::size_t n) noexcept;

  // dst[i] = src[n - 1 - i] (the delay lines keep the newest first, the run
  // buffers the oldest); src and dst do not overlap.
  void (*reverse_copy)(const int16_t* src, std::size_t n, int16_t* dst) noexcept;

  // voice_agc::process_sample over samples[0..n) in place, for parameters
  // that voice_agc::process_block has checked; fresh = 1 - smoothing. The
  // reference is process_sample itself.
  void (*agc_level_block)(voice_agc& agc, int16_t* samples, std::size_t n, double fresh) noexcept;

  // One block of the three stages in one loop (stage_block.h): the caller-ID
  // run's steps up to the first sample that needs its owner, every DTMF
  // resonator step, and the AGC on a.levelled, each with the same bits as the
  // stage's own block path.
  void (*stage_block)(stage_block_args& a) noexcept;

  // voice_agc::process_sample over blocks[j][0..n) in place with *agcs[j],
  // for each of count lines (n <= kAgcLineSamples), the lines' chains side by
  // side in vector lanes. Every AGC holds the parameters of *agcs[0], which
  // voice_agc::block_path_applies accepts (fresh its 1 - smoothing), with
  // |out_scale| <= 1 (voice_agc::lanes_apply checks both); the state fields
  // are each line's own. The reference is process_sample line by line.
  void (*agc_level_lines)(voice_agc* const* agcs, int16_t* const* blocks, std::size_t count, std::size_t n,
                          double fresh) noexcept;

  // resonators8(*states[j], *coefs[j], x[j], n) for each of count lines, the
  // lines' resonators side by side in vector lanes (8 lanes a line). The
  // reference is resonators8 line by line.
  void (*resonators8_lines)(int16_t (*const* states)[8][2], const int16_t (*const* coefs)[8], const int16_t* const* x,
                            std::size_t count, std::size_t n) noexcept;
};

// The best set this build and CPU offer, chosen by one probe at the first call.
const kernel_table& active_kernels() noexcept;

// A given set, or null where the build or the CPU lacks it. This is how tests
// and benchmarks choose a set: they hand the table to the stage
// (cid_decoder::decode_run, dtmf_decoder::detect_block_fast,
// voice_agc::process_block) or to the tool (create_tool_on).
const kernel_table* kernels_for(kernel_set set) noexcept;

const char* kernel_set_name(kernel_set set) noexcept;

}  // namespace tessic
