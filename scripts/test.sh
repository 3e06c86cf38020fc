#!/usr/bin/env bash
# The whole test suite from a clean clone: installs what is missing, then runs
# every phase in scripts/ci.d/ in order (configure, build and test each preset).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
export TESSIC_ROOT="$root"
export TESSIC_JOBS="${TESSIC_JOBS:-$(nproc)}"
for phase in "$root"/scripts/ci.d/*.sh; do
  echo "=== $(basename "$phase")"
  start=$(date +%s)
  bash "$phase"
  echo "=== $(basename "$phase") passed in $(( $(date +%s) - start )) s"
done
