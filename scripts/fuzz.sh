#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", Clang) and runs each one for a
# bounded time through CTest (fuzz/run_target.sh: a copy of its seed corpus
# and regression cases; a finding fails its test and is kept in
# build/fuzz/findings/). Writes a summary (executions, coverage) to
# build/fuzz/fuzz-summary.txt.
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
jobs=${TESSIC_JOBS:-$(nproc)}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

filter=()
if [ $# -gt 0 ]; then
  filter=(-R "^($(IFS='|'; echo "$*"))_fuzzing\$")
fi
rm -rf build/fuzz/summary
status=0
TESSIC_FUZZ_SECONDS="$seconds" ctest --preset fuzz -j "$jobs" "${filter[@]}" || status=$?
cat build/fuzz/summary/*.txt > build/fuzz/fuzz-summary.txt 2>/dev/null || true
cat build/fuzz/fuzz-summary.txt
exit $status
