# The whole suite, concurrency stress tests included, under the thread sanitizer.
set -euo pipefail
cd "$TESSIC_ROOT"
cmake --preset tsan
cmake --build --preset tsan -j "$TESSIC_JOBS"
ctest --preset tsan -j "$TESSIC_JOBS"
