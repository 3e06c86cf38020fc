#!/usr/bin/env bash
# The main job from a clean clone on Debian 12 (as root, or with sudo):
# installs the packages that are missing, builds tessic-vtool with the default
# preset (the program and the library only) and runs its demo: a synthesised
# call, analysed, with what was played beside what was decoded.
# Arguments go on to 'tessic-vtool demo' (try --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
log="$root/build/demo-build.log"
mkdir -p "$root/build"
if ! { cmake --preset default && cmake --build --preset default --target tessic-vtool -j "$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "demo: the build failed; the whole log is in $log" >&2
  exit 1
fi
exec "$root/build/default/tessic-vtool" demo "$@"
