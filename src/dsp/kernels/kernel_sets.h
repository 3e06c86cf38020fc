// The functions of each kernel set, for the table (kernel_table.cpp) and for
// the sets that finish a run's tail with a narrower one. Everything else
// reaches them through a kernel_table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessic {

// Declares the same twelve kernels in four namespaces, one per instruction set, so that code can
// name a particular set's build directly. kernel_table.cpp stores their addresses in one constexpr
// table per set, and callers then go through the table's pointers. A signature here, noexcept
// included, therefore has to stay in step with the matching pointer in kernel_table.h and with the
// other three namespaces. The two types need only forward declarations because the kernels take
// them by reference or pointer.
class voice_agc;
struct stage_block_args;

namespace kernels_reference {
void agc_level_lines(voice_agc* const* agcs, int16_t* const* blocks, std::size_t count, std::size_t n,
                     double fresh) noexcept;
// The reads run from x[0] to x[n + taps - 2], so 4 taps over 8 samples need 11 readable words at
// x, while y receives 8.
void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept;
// Each states[j] points to a whole [8][2] array and is updated in place, so the next block
// continues from it. Give every line its own state: resonate_group in resonator_lanes.h copies all
// states out first and writes them back last, so a state listed twice would keep only the later
// line's result.
void resonators8_lines(int16_t (*const* states)[8][2], const int16_t (*const* coefs)[8], const int16_t* const* x,
                       std::size_t count, std::size_t n) noexcept;
// raw must hold 32 + n words. sum comes in by value, so the caller has to bring its own running
// sum up to date after the call.
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept;
void agc_level_block(voice_agc& agc, int16_t* samples, std::size_t n, double fresh) noexcept;
void stage_block(stage_block_args& a) noexcept;
// One term is at most 32768, so the 32-bit sum holds for up to 131071 samples; 131072 samples of
// -32768 would wrap to 0.
uint32_t magnitude_sum(const int16_t* x, std::size_t n) noexcept;
void scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept;
// low and edge, and zero where given, need (n + 31) / 32 words each: 40 samples take two.
void clock_masks(const int16_t* y, int16_t offset, int16_t* d, uint16_t* mag, int32_t low_sum, uint32_t* low,
                 uint32_t* edge, uint32_t* zero, std::size_t n) noexcept;
void reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept;
}  // namespace kernels_reference

namespace kernels_sse2 {
// kernels_for returns this set without asking the CPU, so on an x86 build its functions must run
// on every machine the build targets.
void agc_level_lines(voice_agc* const* agcs, int16_t* const* blocks, std::size_t count, std::size_t n,
                     double fresh) noexcept;
void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept;
void resonators8_lines(int16_t (*const* states)[8][2], const int16_t (*const* coefs)[8], const int16_t* const* x,
                       std::size_t count, std::size_t n) noexcept;
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept;
void agc_level_block(voice_agc& agc, int16_t* samples, std::size_t n, double fresh) noexcept;
void stage_block(stage_block_args& a) noexcept;
uint32_t magnitude_sum(const int16_t* x, std::size_t n) noexcept;
void scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept;
void clock_masks(const int16_t* y, int16_t offset, int16_t* d, uint16_t* mag, int32_t low_sum, uint32_t* low,
                 uint32_t* edge, uint32_t* zero, std::size_t n) noexcept;
void reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept;
}  // namespace kernels_sse2

namespace kernels_avx2 {
// kernels_for gives out this set only after cpu_has_avx2; code calling these functions directly
// must already know that the CPU has AVX2.
void agc_level_lines(voice_agc* const* agcs, int16_t* const* blocks, std::size_t count, std::size_t n,
                     double fresh) noexcept;
void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept;
// With two lines a vector and four vectors a group, 11 lines run as a group of 8 and then 3 lines
// in two vectors, whose spare lanes are computed and dropped.
void resonators8_lines(int16_t (*const* states)[8][2], const int16_t (*const* coefs)[8], const int16_t* const* x,
                       std::size_t count, std::size_t n) noexcept;
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept;
void agc_level_block(voice_agc& agc, int16_t* samples, std::size_t n, double fresh) noexcept;
void stage_block(stage_block_args& a) noexcept;
uint32_t magnitude_sum(const int16_t* x, std::size_t n) noexcept;
void scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept;
void reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept;
void clock_masks(const int16_t* y, int16_t offset, int16_t* d, uint16_t* mag, int32_t low_sum, uint32_t* low,
                 uint32_t* edge, uint32_t* zero, std::size_t n) noexcept;
}  // namespace kernels_avx2

namespace kernels_avx512 {
// Reached through kernels_for only when the F, BW and VL checks all pass; any one of them missing
// makes the whole set unavailable.
void agc_level_lines(voice_agc* const* agcs, int16_t* const* blocks, std::size_t count, std::size_t n,
                     double fresh) noexcept;
void fir_block(const int16_t* coefs, std::size_t taps, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void resonators8(int16_t (&state)[8][2], const int16_t (&coefs)[8], const int16_t* x, std::size_t n) noexcept;
void resonators8_lines(int16_t (*const* states)[8][2], const int16_t (*const* coefs)[8], const int16_t* const* x,
                       std::size_t count, std::size_t n) noexcept;
void normalise_block(const int16_t* raw, int32_t sum, int16_t* out, std::size_t n) noexcept;
void agc_level_block(voice_agc& agc, int16_t* samples, std::size_t n, double fresh) noexcept;
void stage_block(stage_block_args& a) noexcept;
uint32_t magnitude_sum(const int16_t* x, std::size_t n) noexcept;
void scale_block(int16_t scale, const int16_t* x, int16_t* y, std::size_t n) noexcept;
void mul_block(const int16_t* a, const int16_t* b, int16_t* y, std::size_t n) noexcept;
void clock_masks(const int16_t* y, int16_t offset, int16_t* d, uint16_t* mag, int32_t low_sum, uint32_t* low,
                 uint32_t* edge, uint32_t* zero, std::size_t n) noexcept;
void reverse_copy(const int16_t* src, std::size_t n, int16_t* dst) noexcept;
}  // namespace kernels_avx512

}  // namespace tessic
