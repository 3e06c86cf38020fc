#!/usr/bin/env bash
# One libFuzzer target for a bounded time (TESSIC_FUZZ_SECONDS, default 60)
# on a copy of its seed corpus and its regression cases, so the repository is
# never modified; run by CTest in the fuzz build (scripts/fuzz.sh). Any
# finding (crash, leak, sanitizer report, failed check, timeout) fails the
# test; the input that caused it is kept in <build>/findings/ and belongs,
# once fixed, in fuzz/regressions/<target>/. The summary line (executions,
# coverage) goes to <build>/summary/<target>.txt.
#   fuzz/run_target.sh <program> <build dir>
set -euo pipefail
program=$1
build=$2
t=$(basename "$program")
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
seconds=${TESSIC_FUZZ_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
mkdir -p "$findings" "$build/summary"
corpus="$work/corpus"
mkdir -p "$corpus"
cp -r "$fuzz_dir/corpus/$t/." "$corpus"/ 2>/dev/null || true
cp -r "$fuzz_dir/regressions/$t/." "$corpus"/ 2>/dev/null || true
log="$work/$t.log"
echo "--- $t: ${seconds} s on $(ls "$corpus" | wc -l) seed inputs"
rc=0
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  "$program" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=32768 -print_final_stats=1 -artifact_prefix="$findings/$t-" >"$log" 2>&1 || rc=$?
edges=$(grep -o 'Loaded 1 modules *([0-9]*' "$log" | grep -o '[0-9]*$' | head -1 || true)
last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
cov=$(echo "$last" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*' || true)
ft=$(echo "$last" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*' || true)
corp=$(echo "$last" | grep -o 'corp: [0-9]*' | grep -o '[0-9]*' || true)
line="$t: ${seconds} s, ${runs:-?} executions, ${cov:-?} of ${edges:-?} edges covered, ${ft:-?} features, corpus ${corp:-?}"
echo "$line" | tee "$build/summary/$t.txt"
if [ "$rc" -ne 0 ]; then
  echo "!!! $t found a problem (exit $rc); last lines of its log:"
  tail -40 "$log"
  exit 1
fi
