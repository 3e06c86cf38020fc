#!/usr/bin/env bash
# Instructions per 160-sample block for each stage, the whole pipeline and the
# spandsp peer, counted with callgrind: each stage runs N blocks of the shared
# line signal, and a run of the same stage with 0 blocks (signal synthesis and
# set-up only) is subtracted.
#   bench/callgrind_counts.sh [build-dir] [blocks]
set -euo pipefail
build=${1:-build/default}
blocks=${2:-1200}
driver=$build/callgrind_driver
[ -x "$driver" ] || { echo "no $driver (build with spandsp installed)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

count() {  # stage blocks -> instructions
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$driver" "$1" "$2" >/dev/null 2>"$tmp/log"
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$tmp/log"
}

printf '%-20s %12s %14s\n' stage instr/block lines/core@1GIPS
for stage in ${STAGES:-pipeline pipeline_cid_dtmf pipeline_reference cid cid_reference dtmf dtmf_reference agc agc_baseline agc_reference spandsp spandsp_cid spandsp_dtmf}; do
  "$driver" "$stage" 0 >/dev/null 2>&1 || continue  # not built in (spandsp missing)
  base=$(count "$stage" 0)
  full=$(count "$stage" "$blocks")
  per=$(( (full - base) / blocks ))
  # A core that retires 1e9 instructions per second serves 1e9 / (50 * per) lines.
  printf '%-20s %12d %14d\n' "$stage" "$per" $(( 1000000000 / (50 * per) ))
done
"$driver" sizes
