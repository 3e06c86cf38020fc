#!/usr/bin/env bash
# The main job from a clean clone on Debian 12 (as root, or with sudo):
# installs only the packages the program needs that are missing (no test,
# cross-build or browser packages), builds tessic-vtool with the program
# preset (the program and the library, no tests) and runs its demo: a
# synthesised call, analysed, with what was played beside what was decoded.
# Arguments go on to 'tessic-vtool demo' (try --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The groups the program's build needs (scripts/packages.d/); the test
# demo_packages_suffice checks that they hold what its configuration finds.
groups=(base cli diagnostics listen)
"$root/scripts/setup.sh" "${groups[@]}"
log="$root/build/demo-build.log"
mkdir -p "$root/build"
if ! { cmake --preset program && cmake --build --preset program --target tessic-vtool -j "$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "demo: the build failed; the whole log is in $log" >&2
  exit 1
fi
exec "$root/build/program/tessic-vtool" demo "$@"
