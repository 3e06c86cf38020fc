# The DTMF detector and the profile layer on 32-bit x86 too (the shipped
# build is 32-bit): reuses the build/i686 tree that the AGC phase configured.
set -euo pipefail
cd "$TESSIC_ROOT"
cmake --build build/i686 -j "$TESSIC_JOBS" --target test_dtmf_decoder test_profile
export TESSIC_TEST_TMP="$TESSIC_ROOT/build/i686/test-tmp"
mkdir -p "$TESSIC_TEST_TMP"
build/i686/test_dtmf_decoder
build/i686/test_profile
