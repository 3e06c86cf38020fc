# The tests labelled i686 on 32-bit x86 with SSE2 arithmetic (the shipped
# Windows build is 32-bit): the AGC, floating point specified bit for bit;
# the block paths against the plain code with fewer registers (SSE2 lanes, and
# the AVX2 and AVX-512 sets where the CPU has them); the DTMF detector and
# the profile layer.
set -euo pipefail
cd "$TESSIC_ROOT"
cmake -S . -B build/i686 -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIC_WERROR=ON -DTESSIC_BUILD_BENCH=OFF -DTESSIC_BUILD_HOST=OFF
cmake --build build/i686 -j "$TESSIC_JOBS" --target tests_i686
ctest --test-dir build/i686 -L i686 -j "$TESSIC_JOBS" --output-on-failure
