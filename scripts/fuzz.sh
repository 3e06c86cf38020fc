#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", Clang) and runs each one for a
# bounded time on a copy of its seed corpus and its regression cases, so the
# repository is never modified. Any finding (crash, leak, sanitizer report,
# failed check, timeout) fails the run; the input that caused it is kept in
# build/fuzz/findings/ and belongs, once fixed, in fuzz/regressions/<target>/.
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
# Writes a summary (executions, coverage) to build/fuzz/fuzz-summary.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${TESSIC_JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in build/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("$(basename "$f")")
  done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$root/build/fuzz/findings"
mkdir -p "$findings"
summary="$root/build/fuzz/fuzz-summary.txt"
: > "$summary"
status=0
for t in "${targets[@]}"; do
  corpus="$work/$t"
  mkdir -p "$corpus"
  cp -r fuzz/corpus/"$t"/. "$corpus"/ 2>/dev/null || true
  cp -r fuzz/regressions/"$t"/. "$corpus"/ 2>/dev/null || true
  log="$work/$t.log"
  echo "--- $t: ${seconds} s on $(ls "$corpus" | wc -l) seed inputs"
  rc=0
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "build/fuzz/$t" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len=32768 -print_final_stats=1 -artifact_prefix="$findings/$t-" >"$log" 2>&1 || rc=$?
  edges=$(grep -o 'Loaded 1 modules *([0-9]*' "$log" | grep -o '[0-9]*$' | head -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(echo "$last" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*' || true)
  ft=$(echo "$last" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*' || true)
  corp=$(echo "$last" | grep -o 'corp: [0-9]*' | grep -o '[0-9]*' || true)
  line="$t: ${seconds} s, ${runs:-?} executions, ${cov:-?} of ${edges:-?} edges covered, ${ft:-?} features, corpus ${corp:-?}"
  echo "$line" | tee -a "$summary"
  if [ "$rc" -ne 0 ]; then
    echo "!!! $t found a problem (exit $rc); last lines of its log:"
    tail -40 "$log"
    status=1
  fi
done
exit $status
