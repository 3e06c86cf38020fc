# Optimised build with warnings as errors, then every test.
set -euo pipefail
cd "$TESSIC_ROOT"
cmake --preset default
cmake --build --preset default -j "$TESSIC_JOBS"
# The report's browser test must run here, not skip for want of Chromium.
TESSIC_REQUIRE_BROWSER=1 ctest --preset default -j "$TESSIC_JOBS"
