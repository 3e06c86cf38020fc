# The AGC is floating point specified bit for bit: its tests must also pass on
# 32-bit x86 with SSE2 arithmetic (the shipped Windows build is 32-bit).
set -euo pipefail
cd "$TESSIC_ROOT"
cmake -S . -B build/i686 -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIC_WERROR=ON -DTESSIC_BUILD_BENCH=OFF -DTESSIC_BUILD_HOST=OFF
cmake --build build/i686 -j "$TESSIC_JOBS" --target test_voice_agc
build/i686/test_voice_agc
