# Every libFuzzer target for about a minute on its seed corpus (copied, so
# the repository stays as it is); a finding fails the run.
set -euo pipefail
cd "$TESSIC_ROOT"
scripts/fuzz.sh "${TESSIC_FUZZ_SECONDS:-60}"
