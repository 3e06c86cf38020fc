# The whole suite under address + undefined-behaviour sanitizers, leaks included.
set -euo pipefail
cd "$TESSIC_ROOT"
cmake --preset asan
cmake --build --preset asan -j "$TESSIC_JOBS"
ctest --preset asan -j "$TESSIC_JOBS"
