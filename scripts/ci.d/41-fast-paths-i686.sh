# The block paths against the plain code on 32-bit x86 as well: SSE2 lanes and
# the AVX2 kernels (where the CPU has them) with fewer registers, and the AGC
# block path under SSE2 arithmetic.
set -euo pipefail
cd "$TESSIC_ROOT"
cmake -S . -B build/i686 -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIC_WERROR=ON -DTESSIC_BUILD_TESTS=ON -DTESSIC_BUILD_BENCH=OFF -DTESSIC_BUILD_HOST=OFF
cmake --build build/i686 -j "$TESSIC_JOBS" --target test_fast_paths
build/i686/test_fast_paths
