// The kernel tables and the one CPU probe that picks among them.
#include "src/dsp/kernels/kernel_table.h"

#include "src/dsp/kernels/kernel_sets.h"

#include <initializer_list>

namespace tessic {
namespace {

constexpr kernel_table kReference = {
    .set = kernel_set::reference,
    .fir_block = kernels_reference::fir_block,
    .resonators8 = kernels_reference::resonators8,
    .normalise_block = kernels_reference::normalise_block,
    .magnitude_sum = kernels_reference::magnitude_sum,
    .scale_block = kernels_reference::scale_block,
    .mul_block = kernels_reference::mul_block,
    .clock_masks = kernels_reference::clock_masks,
    .reverse_copy = kernels_reference::reverse_copy,
    .agc_level_block = kernels_reference::agc_level_block,
    .stage_block = kernels_reference::stage_block,
    .agc_level_lines = kernels_reference::agc_level_lines,
    .resonators8_lines = kernels_reference::resonators8_lines,
};

// TESSIC_X86_KERNELS: CMake compiled sse2.cpp, avx2.cpp and avx512.cpp (x86 targets).
#if TESSIC_X86_KERNELS
constexpr kernel_table kSse2 = {
    .set = kernel_set::sse2,
    .fir_block = kernels_sse2::fir_block,
    .resonators8 = kernels_sse2::resonators8,
    .normalise_block = kernels_sse2::normalise_block,
    .magnitude_sum = kernels_sse2::magnitude_sum,
    .scale_block = kernels_sse2::scale_block,
    .mul_block = kernels_sse2::mul_block,
    .clock_masks = kernels_sse2::clock_masks,
    .reverse_copy = kernels_sse2::reverse_copy,
    .agc_level_block = kernels_sse2::agc_level_block,
    .stage_block = kernels_sse2::stage_block,
    .agc_level_lines = kernels_sse2::agc_level_lines,
    .resonators8_lines = kernels_sse2::resonators8_lines,
};

constexpr kernel_table kAvx2 = {
    .set = kernel_set::avx2,
    .fir_block = kernels_avx2::fir_block,
    .resonators8 = kernels_avx2::resonators8,
    .normalise_block = kernels_avx2::normalise_block,
    .magnitude_sum = kernels_avx2::magnitude_sum,
    .scale_block = kernels_avx2::scale_block,
    .mul_block = kernels_avx2::mul_block,
    .clock_masks = kernels_avx2::clock_masks,
    .reverse_copy = kernels_avx2::reverse_copy,
    .agc_level_block = kernels_avx2::agc_level_block,
    .stage_block = kernels_avx2::stage_block,
    .agc_level_lines = kernels_avx2::agc_level_lines,
    .resonators8_lines = kernels_avx2::resonators8_lines,
};

constexpr kernel_table kAvx512 = {
    .set = kernel_set::avx512,
    .fir_block = kernels_avx512::fir_block,
    .resonators8 = kernels_avx512::resonators8,
    .normalise_block = kernels_avx512::normalise_block,
    .magnitude_sum = kernels_avx512::magnitude_sum,
    .scale_block = kernels_avx512::scale_block,
    .mul_block = kernels_avx512::mul_block,
    .clock_masks = kernels_avx512::clock_masks,
    .reverse_copy = kernels_avx512::reverse_copy,
    .agc_level_block = kernels_avx512::agc_level_block,
    .stage_block = kernels_avx512::stage_block,
    .agc_level_lines = kernels_avx512::agc_level_lines,
    .resonators8_lines = kernels_avx512::resonators8_lines,
};

// The one probe, read once. __builtin_cpu_supports also checks that the
// system saves the wide registers. A plain probe rather than GNU ifunc or
// target_clones: their resolvers run while the program is being relocated,
// which crashes builds under the thread sanitizer.
bool cpu_has_avx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
// Every extension avx512.cpp is compiled with. For these libgcc sets the
// flags only where XCR0 shows the system saving the opmask registers and
// both halves of the zmm state (bits 5-7, beside SSE and AVX: 0xe6).
bool cpu_has_avx512() noexcept {
  static const bool has =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return has;
}
#endif

}  // namespace

const kernel_table* kernels_for(kernel_set set) noexcept {
  switch (set) {
    case kernel_set::reference: return &kReference;
#if TESSIC_X86_KERNELS
    case kernel_set::sse2: return &kSse2;
    case kernel_set::avx2: return cpu_has_avx2() ? &kAvx2 : nullptr;
    case kernel_set::avx512: return cpu_has_avx512() ? &kAvx512 : nullptr;
#else
    case kernel_set::sse2:
    case kernel_set::avx2:
    case kernel_set::avx512: return nullptr;
#endif
  }
  return nullptr;
}

const kernel_table& active_kernels() noexcept {
  static const kernel_table& best = []() -> const kernel_table& {
    for (const kernel_set set : {kernel_set::avx512, kernel_set::avx2, kernel_set::sse2})
      if (const kernel_table* k = kernels_for(set)) return *k;
    return kReference;
  }();
  return best;
}

const char* kernel_set_name(kernel_set set) noexcept {
  switch (set) {
    case kernel_set::reference: return "reference";
    case kernel_set::sse2: return "sse2";
    case kernel_set::avx2: return "avx2";
    case kernel_set::avx512: return "avx512";
  }
  return "?";
}

}  // namespace tessic
