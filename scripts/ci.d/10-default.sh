# Optimised build with warnings as errors, then every test.
set -euo pipefail
cd "$TESSIC_ROOT"
cmake --preset default
cmake --build --preset default -j "$TESSIC_JOBS"
ctest --preset default -j "$TESSIC_JOBS"
