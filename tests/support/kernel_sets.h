// The kernel sets a test runs a stage on.
#pragma once

#include "src/dsp/kernels/kernel_table.h"

#include <vector>

namespace tessic::testing {

// Every set this build and CPU offer, the reference first.
inline std::vector<const kernel_table*> offered_kernel_sets() {
  std::vector<const kernel_table*> sets;
  for (const kernel_set s : {kernel_set::reference, kernel_set::sse2, kernel_set::avx2, kernel_set::avx512})
    if (const kernel_table* k = kernels_for(s)) sets.push_back(k);
  return sets;
}

}  // namespace tessic::testing
